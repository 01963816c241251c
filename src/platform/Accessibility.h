#pragma once

// The accessibility tree of other applications (AT-SPI on Linux). Its operations are
// added with the probe that uses them.
class Accessibility {
public:
    virtual ~Accessibility() = default;
    // False when the accessibility bus cannot be reached.
    virtual bool trusted() { return false; }
};
