// The editor tests run with a JUCE message manager on the main thread, as a host would have, with a
// display: the one named by DISPLAY, or an Xvfb server that this program starts on a free display
// number and stops at the end (the server also ends when this program dies on a crash). Every settings and preset folder lies below a fresh folder of this
// process (RHFUNX_HOME).

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
bool exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Whether the X server lock file names this process id (the server writes its id there).
bool ownsLock(const std::string& lock, pid_t pid)
{
    for (int i = 0; i < 100; ++i)
    {
        if (FILE* f = std::fopen(lock.c_str(), "r"))
        {
            long owner = 0;
            const bool read = std::fscanf(f, "%ld", &owner) == 1;
            std::fclose(f);
            if (read)
                return owner == static_cast<long>(pid);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Starts Xvfb on the first free display from :90 on (clear of the :0 that JUCE falls back to without
// DISPLAY, which other test programs running meanwhile would reach); its process id, or -1. Two programs
// starting side by side may both try one number: the server's lock file names the one that got it.
pid_t startXvfb()
{
    const char* program = "/usr/bin/Xvfb";
    if (!exists(program))
        return -1;
    for (int n = 90; n < 190; ++n)
    {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (exists(socket) || exists(lock))
            continue;
        const std::string display = ":" + std::to_string(n);
        char* argv[] = {const_cast<char*>(program), const_cast<char*>(display.c_str()), const_cast<char*>("-screen"),
                        const_cast<char*>("0"), const_cast<char*>("1280x1024x24"), const_cast<char*>("-nolisten"),
                        const_cast<char*>("tcp"), nullptr};
        // The server ends with this program, however it ends (a crash or a kill included).
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid < 0)
            return -1;
        if (pid == 0)
        {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(1);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0)
            {
                dup2(null, 1);
                dup2(null, 2);
            }
            execve(program, argv, environ);
            _exit(127);
        }
        for (int i = 0; i < 500 && !exists(socket); ++i)
        {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
                break; // it could not take this display: try the next one
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (exists(socket) && ownsLock(lock, pid))
        {
            setenv("DISPLAY", display.c_str(), 1);
            return pid;
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    return -1;
}
// A bare X server has no window manager, so atoms that window managers define are missing and JUCE's
// menus set properties with atom 0. A host installs its own X error handler (JUCE only does so in
// stand-alone programs); without one, Xlib's default handler ends the process. The tests install one
// that reports and carries on.
int reportXError(void*, void* event)
{
    struct ErrorEvent
    {
        int type;
        void* display;
        unsigned long resourceid, serial;
        unsigned char error_code, request_code, minor_code;
    };
    const auto* e = static_cast<const ErrorEvent*>(event);
    std::fprintf(stderr, "X error %d (request %d) ignored\n", e->error_code, e->request_code);
    return 0;
}

void installXErrorHandler()
{
    if (void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        if (auto setHandler = reinterpret_cast<void* (*)(int (*)(void*, void*))>(dlsym(x11, "XSetErrorHandler")))
            setHandler(reportXError);
}
} // namespace

int main(int argc, char** argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;

    const std::string home = "/tmp/rhfunx-editor-test-" + std::to_string(static_cast<long>(getpid()));
    setenv("RHFUNX_HOME", home.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    pid_t xvfb = -1;
    const char* display = std::getenv("DISPLAY");
    if (!listing && (display == nullptr || display[0] == 0))
        xvfb = startXvfb();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        installXErrorHandler();
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
        juce::DeletedAtShutdown::deleteAll();
    }
    juce::File(home).deleteRecursively();
    if (xvfb > 0)
    {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    return result;
}
