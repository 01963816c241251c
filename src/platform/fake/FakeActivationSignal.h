#pragma once
#include "../ActivationSignal.h"

class FakeActivationSignal : public ActivationSignal {
public:
    bool post() override { ++m_posted; return true; }
    bool listen(std::function<void()> h) override { m_handler = std::move(h); return true; }
    void deliver() { if (m_handler) m_handler(); }
    int m_posted = 0;

private:
    std::function<void()> m_handler;
};
