// Keeps Qt's raster painting on the GUI thread.
//
// Qt's raster engine hands every fill of more than 96 spans (a tall rectangle, one batch
// of a stroke's antialiased spans) to the global thread pool in parts and waits for them,
// unless the pool counts the painting thread as one of its own. The program paints only
// on the GUI thread, and its fills are short: waking the pool's threads for them costs
// more than the fills, in time on the GUI thread and in the process's CPU time (a switch
// onto the train graph's tab took 23 ms of CPU with it and 9 ms without). So the pool counts
// the GUI thread as its own, and the fills run inline, as they would in a pool thread.
// Every other thread gets Qt's own answer.
//
// The definition stands in for Qt's (the dynamic linker binds the library's calls to the
// program's); the build pulls it into every program that links the GUI library.

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <dlfcn.h>

namespace {

using ContainsFunction = bool (*)(const QThreadPool*, const QThread*);

ContainsFunction qt_contains() {
    static const ContainsFunction qt =
        reinterpret_cast<ContainsFunction>(dlsym(RTLD_NEXT, "_ZNK11QThreadPool8containsEPK7QThread"));
    return qt;
}

}  // namespace

bool QThreadPool::contains(const QThread* thread) const {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && thread == app->thread())
        return true;
    if (const ContainsFunction qt = qt_contains())
        return qt(this, thread);
    // Without Qt's answer the callers run their work inline, which never waits on the pool.
    return true;
}
