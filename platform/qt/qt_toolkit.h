// Qt-side helpers for code that mixes the toolkit seam with Qt directly.
#pragma once

#include <QIcon>

#include "platform/winapi.h"

namespace qtk_toolkit {

// The picture behind an icon handle of AfxLoadIcon.
QIcon IconFromHandle(HICON hIcon);

}  // namespace qtk_toolkit
