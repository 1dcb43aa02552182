#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The update service: where it is and how long a request may take.
namespace UpdateService
{
// The product's delivery service (ends with "/"). A plug-in whose files live below RHFUNX_HOME
// (tests and tools) never asks it: there kBaseVariable may name a service of the test's own, and
// without it nothing is asked. Outside such a home the variable is ignored.
static constexpr const char* kBase = "https://zuvo.example/";
static constexpr const char* kBaseVariable = "RHFUNX_UPDATE_BASE";
static constexpr const char* kPath = "api/delivery/product_update";
// The product's stock-keeping code, sent as "sku".
static constexpr const char* kSku = "RHFUNX";
// This build, sent as "version".
static constexpr const char* kBuild = "3010";
static constexpr long kConnectTimeoutSeconds = 10;
// A request that receives nothing for this long is given up.
static constexpr long kReadTimeoutSeconds = 10;
static constexpr long kMaxRedirects = 5;
// Longer answers are not an answer of this service.
static constexpr size_t kMaxAnswerBytes = 64 * 1024;
} // namespace UpdateService

// What one update check found. Every failure (no network, a timeout, a refused certificate or
// redirect, a status other than 200, an answer that is not the service's JSON) is just `failed`:
// the window then shows no update.
struct UpdateAnswer
{
    bool failed = true;
    bool updateAvailable = false;
    bool shouldDisplayPopup = false;
    int latestVersion = 0;
    juce::String downloadURL;
    // Why the check failed (for the diagnostic output and tests).
    juce::String problem;
};

// Told when an update check of its updater delivered an answer (message thread).
class IUpdaterListener
{
public:
    virtual ~IUpdaterListener() = default;
    virtual void updaterStatusChanged() = 0;
};

// Stops a request from another thread: the request gives up at once, wherever it waits.
class UpdateCancel
{
public:
    void cancel();
    bool isCancelled() const { return cancelled.load(); }

private:
    friend class Updater;
    std::atomic<bool> cancelled{false};
    std::mutex lock;
    void* multi = nullptr; // the running request's curl multi handle, while there is one
};

// The update check: a GET of base + "api/delivery/product_update" with "version", "os" and "sku" over
// HTTPS only (certificates and host names verified, at most 5 redirects, each to HTTPS again), the
// answer's JSON {is_newest, version, download_url}, and the user's remembered "NOT NOW".
//
// An Updater belongs to one window: its listeners are that window's, and they leave with it.
class Updater
{
public:
    static juce::String currentBuild() { return UpdateService::kBuild; }
    static juce::String operatingSystem();
    // The service's base address, or "" when the check is off.
    static juce::String serviceBase();
    // base + path + "?version=...&os=...&sku=...".
    static juce::String requestURL(const juce::String& base);
    static bool isHttpsURL(const juce::String& url);
    // A download address that may be opened: https, a host, no blanks, quotes, control characters or
    // characters a shell or a desktop launcher would read as syntax.
    static bool isAcceptableDownloadURL(const juce::String& url);

    // The answer to an HTTP status and body (shouldDisplayPopup is left to the remembered choice,
    // read on the message thread).
    static UpdateAnswer interpret(long status, const std::string& body);
    // The request itself; blocks the calling thread (never the message thread) until the answer, a
    // failure or cancel.cancel().
    static UpdateAnswer checkUpdateAvailable(const juce::String& base, UpdateCancel& cancel);

    // ---- Remembered choice ("NOT NOW") and the user's setting -----------------------------------------
    // False when the user turned the check off ("checkForUpdates" "false" in the choice file): then no
    // request is made at all.
    static bool userAllowsCheck();
    // True unless the user dismissed the pop-up for this version or a newer one.
    static bool userWantsToSeePopup(int latestVersion);
    static void rememberNotNow(int latestVersion);

    // Tests: trust this certificate file (PEM) instead of the system's certificate store; an empty
    // file returns to the system's.
    static void setTrustedCertificates(const juce::File& pemFile);

    // ---- Listeners ---------------------------------------------------------------------------------
    void addUpdaterListener(IUpdaterListener* listener);
    void removeUpdaterListener(IUpdaterListener* listener);
    int getNumListeners() const { return static_cast<int>(listeners.size()); }
    void notifyListeners();

private:
    std::vector<IUpdaterListener*> listeners;
};

// Runs one update check on its own thread ("update_thread"). The thread holds no lock of the message
// thread: it hands its answer to `deliver` (called on the update thread, which posts it where it
// belongs). stop() cancels a running request and waits for the thread, which then ends at once.
class UpdateButtonListener : private juce::Thread
{
public:
    using Deliver = std::function<void(const UpdateAnswer&)>;

    explicit UpdateButtonListener(Deliver deliver);
    ~UpdateButtonListener() override;

    void start(const juce::String& base);
    void stop();
    bool isChecking() const { return isThreadRunning(); }

private:
    void run() override;

    Deliver deliver;
    juce::String base;
    UpdateCancel cancel;
};
