/*
 * Provides the standard editors: lines_stations is set, the others stay empty and must not be
 * called.
 */
#include "common/editors.h"

#include "dialogs/line_station.h"

namespace tovrax {

MasterDataEditors MasterDataEditors::standard() {
    MasterDataEditors e;
    e.lines_stations = [](QWidget* parent, TovraxProject& project) { run_line_station_editor(parent, project); };
    return e;
}

}  // namespace tovrax
