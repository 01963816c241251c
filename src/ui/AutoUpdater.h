#pragma once

// Updates come from the service's website: the app installs nothing by itself.
class AutoUpdater {
public:
    static AutoUpdater& shared();
    // Opens the service's home page in the browser.
    void checkNow();
};
