#pragma once
// The train graph's items copied as plain Qt items of the same paths, lines and texts: what
// the graph must paint, for the pixel tests and the benchmark's check of the picture.

#include "diagram/scene.h"

#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>

namespace tovrax::diagram_test {

// Fills `plain` with copies of the items of `graph`, in stacking order, with its background
// and scene rectangle. False when an item is of a kind it does not know.
inline bool copy_as_plain_items(QGraphicsScene& graph, QGraphicsScene& plain) {
    plain.setBackgroundBrush(graph.backgroundBrush());
    plain.setSceneRect(graph.sceneRect());
    for (QGraphicsItem* item : graph.items(Qt::AscendingOrder)) {
        QGraphicsItem* copy = nullptr;
        if (auto* path = dynamic_cast<DiagramTrainPathItem*>(item)) {
            auto* plain_path = new QGraphicsPathItem(path->path());
            plain_path->setPen(path->pen());
            copy = plain_path;
        } else if (auto* line = dynamic_cast<QGraphicsLineItem*>(item)) {
            auto* plain_line = new QGraphicsLineItem(line->line());
            plain_line->setPen(line->pen());
            copy = plain_line;
        } else if (auto* label = dynamic_cast<QGraphicsSimpleTextItem*>(item)) {
            auto* text = new QGraphicsSimpleTextItem(label->text());
            text->setFont(label->font());
            text->setBrush(label->brush());
            copy = text;
        } else {
            return false;
        }
        copy->setPos(item->pos());
        copy->setRotation(item->rotation());
        copy->setZValue(item->zValue());
        plain.addItem(copy);
    }
    return true;
}

}  // namespace tovrax::diagram_test
