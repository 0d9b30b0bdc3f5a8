// The window's pictures, drawn at start with QPainter (no image files):
// the 32 x 32 window icon and the two 16 x 16 folder pictures.
#pragma once

#include <QPixmap>

namespace fr::app {

// "$this.Icon": a dark blue tile with a white aircraft and a red record dot.
[[nodiscard]] QPixmap WindowIconPicture();
// "setOuputFolder.Image": a closed folder with three dots (choose).
[[nodiscard]] QPixmap ChooseFolderPicture();
// "openOutputFolder.Image": an open folder with a green arrow (open).
[[nodiscard]] QPixmap OpenFolderPicture();

}  // namespace fr::app
