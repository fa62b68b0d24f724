#include "common/editors.h"

namespace tovrax {

MasterDataEditors MasterDataEditors::standard() {
    MasterDataEditors e;
    return e;
}

}  // namespace tovrax
