// SPDX-FileCopyrightText: 2026 The VELMOR developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QIcon>
#include <QImage>

namespace velmor {

// The window's icon: a yellow smiling face, at 32 x 32 and 16 x 16 pixels in 16 colours.
QIcon velmorIcon();

// The same face at `size` x `size` pixels in the same 16 colours, for the installed icons.
QImage velmorIconImage(int size);

// The same face as an SVG document on its grid of 32 x 32 units, for the scalable icon.
QByteArray velmorIconSvg();

} // namespace velmor
