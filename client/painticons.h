#pragma once

#include <QIcon>

namespace vlm {

// Pictures that the style's standard set lacks, drawn in the palette's
// text colour so that they suit light and dark themes.
QIcon printerIcon();  // a printer with a sheet: print
QIcon pencilIcon();   // a pencil: edit in the designer

}  // namespace vlm
