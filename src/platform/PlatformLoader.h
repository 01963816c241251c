#pragma once
#include "Platform.h"

// TAVI_PLATFORM=fake selects the fakes; otherwise X11 when a display is reachable,
// else implementations that report "unavailable".
class PlatformLoader {
public:
    static std::unique_ptr<Platform> load();
    static std::unique_ptr<Platform> createNull();
    static std::unique_ptr<Platform> createX11();

private:
    static void addSessionServices(Platform& p);
};
