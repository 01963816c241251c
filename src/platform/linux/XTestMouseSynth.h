#pragma once
#include "../MouseSynth.h"

// Clicks through the XTest extension: a move, then press and release per click.
class XTestMouseSynth : public MouseSynth {
public:
    bool click(QPoint global, int button = 1, int count = 1) override;
};
