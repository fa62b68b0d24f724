// The GUI thread paints without Qt's thread pool: its tall fills and antialiased strokes
// finish while the pool's only thread is busy, and the pool's own threads and other
// threads still get Qt's answer.

#include <QImage>
#include <QPainter>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <memory>

class TestGuiThreadFills : public QObject {
    Q_OBJECT

private slots:
    void pool_counts_only_the_gui_thread_as_its_own();
    void painting_needs_no_free_pool_thread();
};

void TestGuiThreadFills::pool_counts_only_the_gui_thread_as_its_own() {
    QThreadPool* pool = QThreadPool::globalInstance();
    QVERIFY(pool->contains(QThread::currentThread()));

    std::atomic<int> worker_in_pool{-1};
    pool->start([&] { worker_in_pool = pool->contains(QThread::currentThread()) ? 1 : 0; });
    QVERIFY(pool->waitForDone(20000));
    QCOMPARE(worker_in_pool.load(), 1);

    std::atomic<int> other_in_pool{-1};
    std::unique_ptr<QThread> other(
        QThread::create([&] { other_in_pool = pool->contains(QThread::currentThread()) ? 1 : 0; }));
    other->start();
    QVERIFY(other->wait(20000));
    QCOMPARE(other_in_pool.load(), 0);
    QVERIFY(!pool->contains(other.get()));
}

void TestGuiThreadFills::painting_needs_no_free_pool_thread() {
    // The pool's one thread waits until the painting is over (or gives up after a while):
    // a fill handed to the pool would wait for it in turn.
    QThreadPool* pool = QThreadPool::globalInstance();
    const int kept_max = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QSemaphore painting_over;
    std::atomic<bool> blocker_running{false};
    std::atomic<bool> painted{false};
    std::atomic<bool> painted_while_blocked{false};
    pool->start([&] {
        blocker_running = true;
        painting_over.tryAcquire(1, 15000);
        painted_while_blocked = painted.load();
    });
    QVERIFY(QTest::qWaitFor([&] { return blocker_running.load(); }, 20000));

    QImage image(400, 2000, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(image.rect(), QColor(0, 0, 255, 128));  // blended: one span a row
    painter.setPen(QPen(Qt::black, 3));
    painter.drawLine(QPointF(0, 0), QPointF(400, 2000));
    painter.end();
    painted = true;
    painting_over.release();
    QVERIFY(pool->waitForDone(30000));
    pool->setMaxThreadCount(kept_max);

    QVERIFY(painted_while_blocked.load());
    QCOMPARE(image.pixelColor(399, 10).blue(), 255);
    QVERIFY(image.pixelColor(399, 10).red() < 255);
    QCOMPARE(image.pixelColor(200, 1000), QColor(Qt::black));
}

QTEST_MAIN(TestGuiThreadFills)
#include "tst_gui_thread_fills.moc"
