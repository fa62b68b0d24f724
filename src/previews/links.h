#pragma once
// Train links inside the previews' HTML. Every id part is percent-encoded, "_" and "/"
// included, so that the parts can be joined with "_" or "/" and split again whatever the
// ids hold; ids of letters and digits stay as they are.

#include <QString>

namespace tovrax {

QString encode_link_part(const QString& part);
QString decode_link_part(const QString& part);

}  // namespace tovrax
