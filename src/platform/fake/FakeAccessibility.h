#pragma once
#include "../Accessibility.h"

class FakeAccessibility : public Accessibility {
public:
    bool trusted() override { return m_trusted; }
    bool m_trusted = true;
};
