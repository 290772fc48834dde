#pragma once

#include <QIcon>

namespace velmor {

// The window's icon: a yellow smiling face, at 32 x 32 and 16 x 16 pixels in 16 colours.
QIcon velmorIcon();

} // namespace velmor
