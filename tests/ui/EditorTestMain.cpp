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

// Starts Xvfb on a display number it picks itself (-displayfd: the server takes the first free number
// and writes it to a pipe, so programs started side by side never share a server); its process id, or -1.
pid_t startXvfb()
{
    const char* program = "/usr/bin/Xvfb";
    if (!exists(program))
        return -1;
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const std::string fd = std::to_string(fds[1]);
    char* argv[] = {const_cast<char*>(program), const_cast<char*>("-displayfd"), const_cast<char*>(fd.c_str()),
                    const_cast<char*>("-screen"), const_cast<char*>("0"), const_cast<char*>("1280x1024x24"),
                    const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), nullptr};
    // The server ends with this program, however it ends (a crash or a kill included).
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
    {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0)
    {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        close(fds[0]);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
        {
            dup2(null, 1);
            dup2(null, 2);
        }
        execve(program, argv, environ);
        _exit(127);
    }
    close(fds[1]);
    // The server writes its display number once it accepts connections (or closes the pipe on failure).
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
    {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return pid;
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
