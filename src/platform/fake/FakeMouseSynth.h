#pragma once
#include "../MouseSynth.h"

#include <QList>

class FakeMouseSynth : public MouseSynth {
public:
    bool click(QPoint global, int button, int count) override
    {
        m_clicks.append({global, button, count});
        return true;
    }
    struct Click { QPoint at; int button; int count; };
    QList<Click> m_clicks;
};
