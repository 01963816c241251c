#pragma once

// Lets another thread interrupt a thread that waits on its own X connection.
class X11WakePipe {
public:
    enum class Wait { Ready, ConnectionLost, Error };
    X11WakePipe() = default;
    ~X11WakePipe() { close(); }
    X11WakePipe(const X11WakePipe&) = delete;
    X11WakePipe& operator=(const X11WakePipe&) = delete;

    bool open();
    void close();
    // Does nothing when closed.
    void wake();
    // Empties the pipe so the next wait sleeps again.
    void drain();
    // Sleeps until the X connection has input or wake() was called.
    Wait wait(int xConnectionFd);

private:
    int m_fds[2] = {-1, -1};
};
