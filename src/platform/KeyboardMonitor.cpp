#include "KeyboardMonitor.h"

#include <Qt>

int KeyboardMonitor::keyCodeOf(quint32 nativeScanCode, int qtKey) const
{
    (void)nativeScanCode;
    return keyCodeFromQtKey(qtKey);
}

int KeyboardMonitor::keyCodeFromQtKey(int qtKey)
{
    static const struct { int qt; int code; } table[] = {
        {Qt::Key_Escape, 53}, {Qt::Key_1, 18}, {Qt::Key_2, 19}, {Qt::Key_3, 20}, {Qt::Key_4, 21},
        {Qt::Key_5, 23}, {Qt::Key_6, 22}, {Qt::Key_7, 26}, {Qt::Key_8, 28}, {Qt::Key_9, 25},
        {Qt::Key_0, 29}, {Qt::Key_Minus, 27}, {Qt::Key_Equal, 24}, {Qt::Key_Backspace, 51},
        {Qt::Key_Tab, 48}, {Qt::Key_Return, 36}, {Qt::Key_Enter, 36}, {Qt::Key_Space, 49},
        {Qt::Key_V, 9}, {Qt::Key_A, 0}, {Qt::Key_C, 8}, {Qt::Key_X, 7}, {Qt::Key_Z, 6},
        {Qt::Key_Control, 59}, {Qt::Key_Shift, 56}, {Qt::Key_Alt, 58}, {Qt::Key_Meta, 55},
        {Qt::Key_Super_L, 55}, {Qt::Key_Super_R, 54}, {Qt::Key_CapsLock, 57},
        {Qt::Key_F1, 122}, {Qt::Key_F2, 120}, {Qt::Key_F3, 99}, {Qt::Key_F4, 118},
        {Qt::Key_F5, 96}, {Qt::Key_F6, 97}, {Qt::Key_F7, 98}, {Qt::Key_F8, 100},
        {Qt::Key_F9, 101}, {Qt::Key_F10, 109}, {Qt::Key_F11, 103}, {Qt::Key_F12, 111},
        {Qt::Key_Delete, 117}, {Qt::Key_Home, 115}, {Qt::Key_End, 119}, {Qt::Key_PageUp, 116},
        {Qt::Key_PageDown, 121}, {Qt::Key_Left, 123}, {Qt::Key_Right, 124}, {Qt::Key_Down, 125},
        {Qt::Key_Up, 126},
    };
    for (const auto& e : table)
        if (e.qt == qtKey)
            return e.code;
    return -1;
}
