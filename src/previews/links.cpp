/*
 * Forces "_.~-", which QUrl leaves bare, into percent form ("a_b" becomes "a%5Fb"); decoding
 * reverses it.
 */
#include "previews/links.h"

#include <QUrl>

namespace tovrax {

QString encode_link_part(const QString& part) {
    return QString::fromLatin1(QUrl::toPercentEncoding(part, QByteArray(), QByteArrayLiteral("_.~-")));
}

QString decode_link_part(const QString& part) { return QUrl::fromPercentEncoding(part.toLatin1()); }

}  // namespace tovrax
