#include "pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace fr::app {
namespace {

const QColor kTileBlue(13, 44, 153);
const QColor kFolderBack(214, 160, 40);
const QColor kFolderFront(247, 199, 76);
const QColor kFolderEdge(150, 105, 20);

QPixmap Blank(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

void DrawFolderBack(QPainter& p) {
  QPainterPath back;
  back.moveTo(1.5, 3.5);
  back.lineTo(6.0, 3.5);
  back.lineTo(7.5, 5.0);
  back.lineTo(14.5, 5.0);
  back.lineTo(14.5, 13.5);
  back.lineTo(1.5, 13.5);
  back.closeSubpath();
  p.setPen(QPen(kFolderEdge, 1.0));
  p.setBrush(kFolderBack);
  p.drawPath(back);
}

}  // namespace

QPixmap WindowIconPicture() {
  QPixmap pixmap = Blank(32);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kTileBlue);
  p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
  // Aircraft seen from above, nose up.
  const QPolygonF aircraft({{16, 4},
                            {17.6, 6},
                            {17.6, 13},
                            {27, 18.5},
                            {27, 20.5},
                            {17.6, 17.5},
                            {17.4, 24},
                            {20.5, 26.5},
                            {20.5, 28},
                            {16, 26.8},
                            {11.5, 28},
                            {11.5, 26.5},
                            {14.6, 24},
                            {14.4, 17.5},
                            {5, 20.5},
                            {5, 18.5},
                            {14.4, 13},
                            {14.4, 6}});
  p.setBrush(Qt::white);
  p.drawPolygon(aircraft);
  // Record dot.
  p.setBrush(QColor(233, 52, 52));
  p.setPen(QPen(Qt::white, 1.2));
  p.drawEllipse(QPointF(25.5, 7.5), 3.6, 3.6);
  return pixmap;
}

QPixmap ChooseFolderPicture() {
  QPixmap pixmap = Blank(16);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  DrawFolderBack(p);
  p.setPen(QPen(kFolderEdge, 1.0));
  p.setBrush(kFolderFront);
  p.drawRect(QRectF(1.5, 6.5, 13.0, 7.0));
  p.setPen(Qt::NoPen);
  p.setBrush(kTileBlue);
  for (double x : {5.0, 8.0, 11.0}) p.drawEllipse(QPointF(x, 10.0), 1.1, 1.1);
  return pixmap;
}

QPixmap OpenFolderPicture() {
  QPixmap pixmap = Blank(16);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  DrawFolderBack(p);
  // Front flap tilted open.
  const QPolygonF flap({{3.5, 7.5}, {15.5, 7.5}, {13.0, 13.5}, {1.0, 13.5}});
  p.setPen(QPen(kFolderEdge, 1.0));
  p.setBrush(kFolderFront);
  p.drawPolygon(flap);
  // Arrow out of the folder, up and right.
  p.setPen(QPen(QColor(46, 160, 80), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(QPointF(8.0, 6.0), QPointF(13.0, 1.5));
  p.drawLine(QPointF(10.0, 1.5), QPointF(13.0, 1.5));
  p.drawLine(QPointF(13.0, 1.5), QPointF(13.0, 4.5));
  return pixmap;
}

}  // namespace fr::app
