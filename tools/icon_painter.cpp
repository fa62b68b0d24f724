// Paints the application's icons into a folder: usage `tovrax_icon_painter <assets dir>`.
// Everything is drawn from lines and shapes (no fonts), so the output does not depend on
// the fonts installed. Flat greys on transparency; only the application icon has colour.

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QtEndian>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

// These greys serve the small icons; MINT, TEAL and BLUE are used only by app_icon.
const QColor DARK(0x33, 0x33, 0x33);
const QColor MID(0x66, 0x66, 0x66);
const QColor GREY(0x99, 0x99, 0x99);
const QColor LIGHT(0xcc, 0xcc, 0xcc);
const QColor WHITE(0xff, 0xff, 0xff);
const QColor MINT(0xaa, 0xee, 0xcc);
const QColor TEAL(0x88, 0xdd, 0xdd);
const QColor BLUE(0x33, 0x77, 0xbb);

using Painter = std::function<void(QPainter&)>;

// Gives each icon its own image and painter, so a draw function can change pen, brush, hints or
// scale without restoring them. Coordinates are in pixels of the w by h canvas. Drawing uses the
// premultiplied format, which suits blending, and the result is converted to plain ARGB, the form
// of alpha that PNG stores.
QImage paint(int w, int h, const Painter& draw) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so without this the background would be arbitrary.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    p.end();
    return img.convertToFormat(QImage::Format_ARGB32);
}

// A round cap reaches half the pen width past each end point. Callers pass Qt::FlatCap where a
// line must end exactly at its coordinates.
QPen pen(const QColor& c, qreal width, Qt::PenCapStyle cap = Qt::RoundCap) {
    return QPen(c, width, Qt::SolidLine, cap, Qt::RoundJoin);
}

// Front view of a train standing on rails.
void line_icon(QPainter& p) {
    p.setPen(pen(GREY, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(7.5, 3.5, 15, 18), 4, 4);
    p.drawLine(QPointF(7.5, 12.5), QPointF(22.5, 12.5));  // under the windscreen
    p.setPen(Qt::NoPen);
    p.setBrush(GREY);
    p.drawRoundedRect(QRectF(9.5, 6, 11, 5), 1.2, 1.2);  // windscreen
    p.drawEllipse(QPointF(11, 17), 1.4, 1.4);            // lamps
    p.drawEllipse(QPointF(19, 17), 1.4, 1.4);
    // The pen was switched off for the filled shapes, and without it the lines below would not
    // appear.
    p.setPen(pen(GREY, 1.6));
    p.drawLine(QPointF(10, 21.5), QPointF(7.5, 25));  // wheels down to the rails
    p.drawLine(QPointF(20, 21.5), QPointF(22.5, 25));
    p.drawLine(QPointF(3, 25.5), QPointF(27, 25.5));  // rails and sleepers
    p.drawLine(QPointF(1.5, 28), QPointF(28.5, 28));
}

// "Exp" in a frame with rounded corners, drawn from strokes.
void train_type_icon(QPainter& p) {
    p.setPen(pen(GREY, 1.6));
    p.setBrush(Qt::NoBrush);
    // With a 1.6 wide pen the frame's outer edge runs from 0.7 to 29.3, just inside the 30 pixel
    // canvas.
    p.drawRoundedRect(QRectF(1.5, 6.5, 27, 17), 4, 4);
    p.setPen(pen(GREY, 1.5));
    // E
    p.drawLine(QPointF(6, 10.5), QPointF(6, 19.5));
    p.drawLine(QPointF(6, 10.5), QPointF(10, 10.5));
    p.drawLine(QPointF(6, 15), QPointF(9.5, 15));
    p.drawLine(QPointF(6, 19.5), QPointF(10, 19.5));
    // x
    p.drawLine(QPointF(12, 13), QPointF(16, 19.5));
    p.drawLine(QPointF(16, 13), QPointF(12, 19.5));
    // p
    p.drawLine(QPointF(18.5, 13), QPointF(18.5, 22));
    // The left edge of the ellipse touches the stem at x = 18.5. The stem continues to 22, below
    // the baseline at 19.5 shared by the other letters.
    p.drawEllipse(QRectF(18.5, 13, 5, 6.5));
}

// Lists the corners clockwise from the top left; the sides run straight down to 55% of the height
// and then meet at the bottom centre. For 20 by 20 with inset 3.5 the shoulders are at y = 11 and
// the tip is at (10, 16.5).
QPolygonF pentagon_down(qreal w, qreal h, qreal inset) {
    return QPolygonF({QPointF(inset, inset), QPointF(w - inset, inset), QPointF(w - inset, h * 0.55),
                      QPointF(w / 2, h - inset), QPointF(inset, h * 0.55)});
}

// The pen adds 0.6 outside the 3.5 inset, so the shape reaches 2.9, about the same size as the
// inbound one, which has inset 3 and no pen.
void outbound_icon(QPainter& p) {
    p.setPen(pen(LIGHT, 1.2));
    p.setBrush(WHITE);
    p.drawPolygon(pentagon_down(20, 20, 3.5));
}

void inbound_icon(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(MID);
    QPolygonF poly = pentagon_down(20, 20, 3);
    // Mirrors the shape top to bottom on the 20 pixel canvas: the tip moves from y = 17 to 3 and
    // the shoulders from 11 to 9.
    for (QPointF& pt : poly)
        pt.setY(20 - pt.y());
    p.drawPolygon(poly);
}

void diagram_icon(QPainter& p) {
    p.setPen(pen(LIGHT, 1.0, Qt::FlatCap));
    // A line one pixel wide centred on a half coordinate fills exactly one pixel row (3.5 covers 3
    // to 4), which keeps it sharp despite antialiasing.
    for (qreal y : {3.5, 8.5, 13.5, 18.5})
        p.drawLine(QPointF(1, y), QPointF(19, y));
    p.setPen(pen(GREY, 1.8));
    p.drawLine(QPointF(3, 17), QPointF(17, 3));
    // Drawn after the grey stroke, so the dark one lies on top where they cross at (10, 10).
    p.setPen(pen(DARK, 1.8));
    p.drawLine(QPointF(3, 3), QPointF(17, 17));
}

void timeline_icon(QPainter& p) {
    p.setPen(pen(LIGHT, 1.0, Qt::FlatCap));
    // Half coordinates again, this time for sharp columns. The bars are drawn afterwards and cover
    // the lines.
    for (qreal x : {2.5, 10.5, 17.5})
        p.drawLine(QPointF(x, 1), QPointF(x, 19));
    p.setPen(Qt::NoPen);
    p.setBrush(GREY);
    p.drawRoundedRect(QRectF(3, 3, 10, 3.5), 1, 1);
    p.drawRoundedRect(QRectF(9, 13.5, 9, 3.5), 1, 1);
    p.setBrush(DARK);
    p.drawRoundedRect(QRectF(5, 8.25, 11, 3.5), 1, 1);
}

// An arrow that curves round to the left; the redo button mirrors it.
void undo_icon(QPainter& p) {
    p.setPen(pen(GREY, 2.0));
    p.setBrush(Qt::NoBrush);
    QPainterPath curve;
    curve.moveTo(6, 7);
    curve.lineTo(11, 7);
    // The two curves turn the stroke round from (11, 7) through (17, 12) to (11, 16.5), where it
    // runs back to the left.
    curve.cubicTo(15.5, 7, 17, 10, 17, 12);
    curve.cubicTo(17, 14.5, 15, 16.5, 11, 16.5);
    curve.lineTo(8, 16.5);
    p.drawPath(curve);
    p.setPen(Qt::NoPen);
    p.setBrush(GREY);
    // The arrowhead's base at x = 7.5 overlaps the start of the curve at x = 6, so no gap shows
    // between them. Its tip lies at y = 7, level with the stroke.
    p.drawPolygon(QPolygonF({QPointF(2, 7), QPointF(7.5, 2.5), QPointF(7.5, 11.5)}));
}

// A chevron pointing right, though the file is called left (the previous-match button
// shows it mirrored).
void chevron_right_icon(QPainter& p) {
    p.setPen(pen(GREY, 1.8));
    p.drawPolyline(QPolygonF({QPointF(2.5, 4), QPointF(7.5, 10), QPointF(2.5, 16)}));
}

void route_icon(QPainter& p) {
    p.setPen(pen(GREY, 1.8));
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(5, 19);
    // The control points on either side of the joint at (12, 11) are mirror images, (11, 15) and
    // (13, 7), so the two curves meet without a kink.
    path.cubicTo(5, 12, 11, 15, 12, 11);
    path.cubicTo(13, 7, 19, 11, 19, 5);
    p.drawPath(path);
    p.setBrush(Qt::NoBrush);
    p.setPen(pen(GREY, 1.6));
    // The circles are not filled, so the ends of the path remain visible inside them.
    p.drawEllipse(QPointF(5, 19.5), 2.6, 2.6);
    p.drawEllipse(QPointF(19, 4.5), 2.6, 2.6);
}

// Returns 2 * (panels + 1) points: the top edge from left to right, then the bottom edge from
// right to left, so the outline does not cross itself. Top point i has index i and the bottom
// point below it has index 2 * panels + 1 - i. The height h includes the fold: with y0 = 4, h = 17
// and fold = 2 the top alternates between 4 and 6 and the bottom between 19 and 21.
QPolygonF folded_map(qreal x0, qreal y0, qreal w, qreal h, int panels, qreal fold) {
    // The outline zigzags: panel edges alternate between high and low.
    QPolygonF top, bottom;
    for (int i = 0; i <= panels; ++i) {
        const qreal x = x0 + w * i / panels;
        const qreal dy = (i % 2) ? fold : 0;
        top << QPointF(x, y0 + dy);
        bottom << QPointF(x, y0 + h + dy - fold);
    }
    QPolygonF outline = top;
    for (auto it = bottom.rbegin(); it != bottom.rend(); ++it)
        outline << *it;
    return outline;
}

void dia_icon(QPainter& p) {
    p.setPen(pen(GREY, 1.6));
    p.setBrush(Qt::NoBrush);
    const QPolygonF outline = folded_map(3, 4, 18, 17, 3, 2);
    p.drawPolygon(outline);
    // With three panels the outline has eight points, so the inner folds join 1 to 6 and 2 to 5.
    // Changing the panel count means changing these indices.
    p.drawLine(outline[1], outline[6]);
    p.drawLine(outline[2], outline[5]);
}

void accordion_icon(QPainter& p) {
    p.setPen(pen(MID, 2.0));
    p.drawPolyline(QPolygonF({QPointF(5, 3.5), QPointF(10, 8.5), QPointF(15, 3.5)}));
}

void draggable_icon(QPainter& p) {
    // The dots are whole-pixel rectangles, so smoothing, which paint switches on, is turned off to
    // keep their edges hard. They fill rows 0 to 7 of the 8 pixel canvas.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(LIGHT);
    for (int col = 0; col < 2; ++col)
        for (int row = 0; row < 3; ++row)
            p.drawRect(QRect(1 + col * 5, row * 3, 3, 2));
}

// A folded map: two light panels with a train graph, a blue panel with lines of text, and
// a white "T" monogram over the lower part.
void app_icon(QPainter& p, int size) {
    // The drawing below uses a 256 unit square whatever the real size. Pen widths scale too: at 16
    // pixels the 22 unit stroke is 1.375 pixels wide.
    p.scale(size / 256.0, size / 256.0);
    const qreal top = 28, height = 200, fold = 16;
    // Four edges bound three panels, so panel i lies between xs[i] and xs[i + 1].
    const qreal xs[] = {16, 96, 176, 240};
    const QColor colours[] = {MINT, TEAL, BLUE};
    for (int i = 0; i < 3; ++i) {
        // The fold alternates so that neighbours share an edge: panel 0 goes from 28 to 44, panel
        // 1 from 44 back to 28, and panel 2 from 28 to 44.
        const qreal t0 = top + ((i % 2) ? fold : 0);
        const qreal t1 = top + ((i % 2) ? 0 : fold);
        QPolygonF panel({QPointF(xs[i], t0), QPointF(xs[i + 1], t1), QPointF(xs[i + 1], t1 + height),
                         QPointF(xs[i], t0 + height)});
        p.setPen(Qt::NoPen);
        p.setBrush(colours[i]);
        p.drawPolygon(panel);
    }
    // Train graph across the two light panels.
    p.setPen(pen(QColor(0x22, 0x66, 0x77), 7));
    p.drawLine(QPointF(28, 62), QPointF(168, 176));
    p.drawLine(QPointF(28, 150), QPointF(168, 70));
    // Partly transparent and thinner, so this line stays behind the two main ones.
    p.setPen(pen(QColor(0x22, 0x66, 0x77, 140), 5));
    p.drawLine(QPointF(60, 52), QPointF(150, 208));
    // Lines of text on the blue panel.
    p.setPen(pen(QColor(0xdd, 0xee, 0xff), 7));
    for (int i = 0; i < 4; ++i) {
        const qreal y = 62 + i * 24;
        p.drawLine(QPointF(190, y), QPointF(i % 2 ? 214 : 226, y));
    }
    // Monogram.
    p.setPen(pen(WHITE, 22, Qt::SquareCap));
    // The square caps add 11 units at each end, so the bar spans x = 73 to 183. Drawn last, the
    // white strokes cover the graph and panels beneath.
    p.drawLine(QPointF(84, 168), QPointF(172, 168));
    p.drawLine(QPointF(128, 168), QPointF(128, 228));
    p.setPen(pen(WHITE, 14));
    // Two strokes crossing at (173, 217), to the right of the stem.
    p.drawLine(QPointF(150, 196), QPointF(196, 238));
    p.drawLine(QPointF(196, 196), QPointF(150, 238));
}

// Encodes in memory, so the same bytes can become a file of their own or a part of the ICO
// container, whose directory needs their length.
QByteArray png_bytes(const QImage& img) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes;
}

void put16(QByteArray& out, quint16 v) {
    // The ICO format is little-endian, so the bytes are ordered explicitly whatever the host. The
    // length is passed to append because the bytes may be zero, which would otherwise end the text
    // early.
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}
void put32(QByteArray& out, quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// Qt's ICO writer stores one image per file, so the container is written here: a header,
// one 16-byte directory entry per image, then the PNG streams.
QByteArray ico_bytes(const std::vector<QImage>& images) {
    // The images are encoded before anything is written, because the directory precedes the data
    // and must state the size and offset of each stream.
    std::vector<QByteArray> pngs;
    for (const QImage& img : images)
        pngs.push_back(png_bytes(img));
    QByteArray out;
    put16(out, 0);  // reserved
    put16(out, 1);  // icon
    put16(out, quint16(images.size()));
    // The first stream starts right after the header and directory: with four images that is 6 +
    // 16 * 4 = 70. Each later offset adds the size of the stream before it.
    quint32 offset = 6 + 16 * quint32(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const int w = images[i].width(), h = images[i].height();
        // The field is a single byte, and the format uses 0 to mean 256.
        out.append(char(w >= 256 ? 0 : w));
        out.append(char(h >= 256 ? 0 : h));
        out.append(char(0));  // no palette
        out.append(char(0));  // reserved
        put16(out, 1);        // colour planes
        put16(out, 32);       // bits per pixel
        put32(out, quint32(pngs[i].size()));
        put32(out, offset);
        offset += quint32(pngs[i].size());
    }
    // Must follow the order of the directory, since the offsets were summed in that order.
    for (const QByteArray& png : pngs)
        out.append(png);
    return out;
}

bool write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // The write is attempted only if the file opened, and a short write counts as a failure as
    // well. An existing file is truncated on opening; a missing folder is not created.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // Checked after the application object is made, because QGuiApplication removes the Qt options
    // it recognises from argc and argv. Wrong usage returns 2, a failed write 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <assets dir>\n", argv[0]);
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    // The size must suit the coordinates in the draw function, as they are fixed and not scaled to
    // w and h.
    struct Icon {
        const char* name;
        int w, h;
        Painter draw;
    };
    const std::vector<Icon> icons = {
        {"line.png", 30, 30, line_icon},
        {"train_type.png", 30, 30, train_type_icon},
        {"outbound.png", 20, 20, outbound_icon},
        {"inbound.png", 20, 20, inbound_icon},
        {"diagram.png", 20, 20, diagram_icon},
        {"timeline.png", 20, 20, timeline_icon},
        {"undo.png", 20, 20, undo_icon},
        {"left.png", 10, 20, chevron_right_icon},
        {"route.png", 24, 24, route_icon},
        {"dia.png", 24, 24, dia_icon},
        {"accordion.png", 20, 12, accordion_icon},
        {"draggable.png", 10, 8, draggable_icon},
    };
    bool ok = true;
    // The write comes before "&& ok" so that one failure does not skip the remaining icons, while
    // ok still stays false once it has been cleared.
    for (const Icon& icon : icons)
        ok = write_file(dir.filePath(QString::fromLatin1(icon.name)), png_bytes(paint(icon.w, icon.h, icon.draw))) && ok;

    std::vector<QImage> app_images;
    // Each size is drawn afresh from the shapes instead of shrinking the largest image. The lambda
    // carries the size, since a Painter receives only the QPainter.
    for (int size : {256, 48, 32, 16})
        app_images.push_back(paint(size, size, [size](QPainter& p) { app_icon(p, size); }));
    ok = write_file(dir.filePath(QStringLiteral("app_icon.ico")), ico_bytes(app_images)) && ok;
    return ok ? 0 : 1;
}
