/*
 * Asks an HTTPS update service whether a newer build exists and remembers the user's answer.
 * checkUpdateAvailable builds the request URL from a service base and runs one libcurl transfer on
 * a multi handle, which UpdateCancel can wake and stop. It then hands the status and body to
 * interpret, which turns them into an UpdateAnswer. UpdateButtonListener runs that check on a
 * thread of its own and passes the answer to its deliver function unless it was stopped first.
 * Whether to check and whether to show the popup are kept in a properties file, and listeners are
 * told of status changes in the order they were added.
 */
#include "Updater.h"

#include "JsonText.h"
#include "PlatformPaths.h"

#include <juce_data_structures/juce_data_structures.h>

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace
{
// Answers nested deeper than this are refused before parsing.
constexpr int kMaxAnswerNesting = 16;

std::mutex& trustLock()
{
    // Guards the certificate path, which setTrustedCertificates writes and each check reads on its
    // own thread.
    static std::mutex lock;
    return lock;
}

juce::String& trustedCertificates()
{
    static juce::String file;
    return file;
}

void initialiseCurlOnce()
{
    // curl_global_init is not safe to run on two threads at once: every check starts here first.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t collectAnswer(char* data, size_t size, size_t count, void* user)
{
    // libcurl's write callback, where user is the body string. Returning 0 instead of the byte
    // count makes curl abort the transfer. With a limit of N, a body of N-10 bytes followed by a
    // 20-byte chunk is refused.
    auto* body = static_cast<std::string*>(user);
    const size_t bytes = size * count;
    if (body->size() + bytes > UpdateService::kMaxAnswerBytes)
        return 0; // the transfer fails: no answer of this service is that long
    body->append(data, bytes);
    return bytes;
}

std::unique_ptr<juce::PropertiesFile> openChoiceFile()
{
    juce::PropertiesFile::Options options;
    options.applicationName = PlatformPaths::kProduct;
    options.folderName = PlatformPaths::kCompany;
    options.filenameSuffix = "settings";
    options.osxLibrarySubFolder = "Application Support/";
    options.commonToAllUsers = false;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return std::make_unique<juce::PropertiesFile>(PlatformPaths::updateChoiceFile(), options);
}

bool hasControlCharacters(const juce::String& text)
{
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const juce::juce_wchar c = *p;
        // C0 controls, DEL and the C1 range 0x80 to 0x9F all count as control characters.
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
            return true;
    }
    return false;
}

// A JSON number or a text of digits as an int; false for anything else.
bool readVersion(const juce::var& value, int& version)
{
    if (value.isInt() || value.isInt64())
    {
        const juce::int64 v = static_cast<juce::int64>(value);
        if (v < 0 || v > std::numeric_limits<int>::max())
            return false;
        version = static_cast<int>(v);
        return true;
    }
    if (value.isString())
    {
        const juce::String text = value.toString().trim();
        // At most 9 digits, so the value always fits an int. " 12 " trims to 12, while "-1", "1e3"
        // and "" are refused.
        if (text.isEmpty() || text.length() > 9 || !text.containsOnly("0123456789"))
            return false;
        version = text.getIntValue();
        return true;
    }
    return false;
}
} // namespace

// ---- Cancelling ---------------------------------------------------------------------------------------------

void UpdateCancel::cancel()
{
    // The flag is set before taking the lock, so the transfer loop sees it once woken. The lock
    // keeps the multi handle from being cleaned up during the wakeup.
    cancelled.store(true);
    std::lock_guard<std::mutex> guard(lock);
    if (multi != nullptr)
        curl_multi_wakeup(static_cast<CURLM*>(multi));
}

// ---- The request --------------------------------------------------------------------------------------------

juce::String Updater::operatingSystem()
{
#if JUCE_MAC
    return "osx";
#elif JUCE_WINDOWS
    return "windows";
#else
    return "linux";
#endif
}

juce::String Updater::serviceBase()
{
    // Tests and tools keep the plug-in's files below RHFUNX_HOME: they never ask the real service,
    // only one they name themselves.
    const char* home = std::getenv(PlatformPaths::kHomeVariable);
    // A set, non-empty home variable switches to the base named by kBaseVariable. When that is
    // unset, the base is empty, isHttpsURL refuses it and no request is made.
    if (home != nullptr && home[0] != 0)
    {
        const char* base = std::getenv(UpdateService::kBaseVariable);
        return base != nullptr ? juce::String::fromUTF8(base) : juce::String();
    }
    return UpdateService::kBase;
}

juce::String Updater::requestURL(const juce::String& base)
{
    juce::String url = base;
    if (!url.endsWith("/"))
        url << "/";
    url << UpdateService::kPath << "?version=" << juce::URL::addEscapeChars(currentBuild(), true)
        << "&os=" << juce::URL::addEscapeChars(operatingSystem(), true) << "&sku=" << juce::URL::addEscapeChars(UpdateService::kSku, true);
    return url;
}

bool Updater::isHttpsURL(const juce::String& url)
{
    return url.startsWithIgnoreCase("https://") && url.length() > 8 && !hasControlCharacters(url);
}

bool Updater::isAcceptableDownloadURL(const juce::String& url)
{
    if (!url.startsWith("https://") || url.length() > 2048 || hasControlCharacters(url))
        return false;
    if (url.containsAnyOf(" $`'\"\\;|&<>(){}[]^!*"))
        return false;
    // A host must follow the scheme.
    const juce::String host = url.substring(8).upToFirstOccurrenceOf("/", false, false).upToFirstOccurrenceOf("?", false, false);
    return host.isNotEmpty() && !host.startsWith("@") && !host.startsWith(":");
}

void Updater::setTrustedCertificates(const juce::File& pemFile)
{
    std::lock_guard<std::mutex> guard(trustLock());
    // A default File clears the path, so later checks use curl's own certificate store.
    trustedCertificates() = pemFile == juce::File() ? juce::String() : pemFile.getFullPathName();
}

UpdateAnswer Updater::interpret(long status, const std::string& body)
{
    UpdateAnswer answer;
    if (status != 200)
    {
        // Any status other than 200 ends here with the status as the problem, e.g. "status 404".
        answer.problem = "status " + juce::String(status);
        return answer;
    }
    // Size, nesting and overlong numbers are checked on the raw bytes before JSON parsing.
    if (body.size() > UpdateService::kMaxAnswerBytes || JsonText::nestingDepth(body.data(), body.size(), kMaxAnswerNesting) > kMaxAnswerNesting
        || JsonText::hasOverlongNumber(body.data(), body.size()))
    {
        answer.problem = "an answer the service does not give";
        return answer;
    }
    juce::var json;
    const juce::Result parsed = juce::JSON::parse(juce::String::fromUTF8(body.data(), static_cast<int>(body.size())), json);
    juce::DynamicObject* object = json.getDynamicObject();
    if (parsed.failed() || object == nullptr)
    {
        answer.problem = "not a JSON object";
        return answer;
    }
    // All three keys must be present, even when is_newest reports no update.
    for (const char* key : {"is_newest", "version", "download_url"})
        if (!object->hasProperty(key))
        {
            answer.problem = juce::String("no \"") + key + "\"";
            return answer;
        }
    const juce::var& isNewest = object->getProperty("is_newest");
    if (isNewest.isArray() || isNewest.isObject())
    {
        answer.problem = "\"is_newest\" is not a value";
        return answer;
    }
    // is_newest is compared as text. A value whose text is "true", "1" or empty means no update,
    // and any other value goes on to read the version and address.
    const juce::String newest = isNewest.toString();
    // From here the answer counts as successful. A newest build is a successful answer with no
    // update.
    answer.failed = false;
    if (newest == "true" || newest == "1" || newest.isEmpty())
        return answer;

    int version = 0;
    if (!readVersion(object->getProperty("version"), version))
    {
        // A reply that announces an update with an unusable version or address is a failure, not
        // an update.
        answer.failed = true;
        answer.problem = "\"version\" is not a build number";
        return answer;
    }
    const juce::var& download = object->getProperty("download_url");
    if (!download.isString() || !isAcceptableDownloadURL(download.toString()))
    {
        answer.failed = true;
        answer.problem = "refused download address";
        return answer;
    }
    answer.updateAvailable = true;
    answer.latestVersion = version;
    answer.downloadURL = download.toString();
    return answer;
}

UpdateAnswer Updater::checkUpdateAvailable(const juce::String& base, UpdateCancel& cancel)
{
    UpdateAnswer failed;
    if (!isHttpsURL(base))
    {
        failed.problem = "not an https address: " + base;
        return failed;
    }
    initialiseCurlOnce();
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    // When only one handle was created, it is cleaned up before returning.
    if (easy == nullptr || multi == nullptr)
    {
        if (easy != nullptr)
            curl_easy_cleanup(easy);
        if (multi != nullptr)
            curl_multi_cleanup(multi);
        failed.problem = "no HTTP client";
        return failed;
    }
    const std::string url = requestURL(base).toStdString();
    std::string body;
    juce::String trusted;
    {
        std::lock_guard<std::mutex> guard(trustLock());
        trusted = trustedCertificates();
    }
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "RH-FUNX/3010");
    // HTTPS only, redirects included; certificates and host names checked.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, UpdateService::kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // A configured PEM file replaces the default store: CAINFO points at it and CAPATH is cleared,
    // so only its certificates are trusted.
    if (trusted.isNotEmpty())
    {
        const std::string file = trusted.toStdString();
        // curl copies string options, so file may go out of scope after this block.
        curl_easy_setopt(easy, CURLOPT_CAINFO, file.c_str());
        curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    }
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, UpdateService::kConnectTimeoutSeconds);
    // A transfer that runs below 1 byte per second for kReadTimeoutSeconds is aborted, and the
    // whole transfer is capped at three times that.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, UpdateService::kReadTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 3 * UpdateService::kReadTimeoutSeconds);
    // Threads: no signals for timeouts. The loopback is never reached through a proxy.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collectAnswer);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_multi_add_handle(multi, easy);
    {
        std::lock_guard<std::mutex> guard(cancel.lock);
        // The multi handle is published to cancel only after the easy handle has been added to it.
        cancel.multi = multi;
    }

    CURLcode result = CURLE_FAILED_INIT;
    bool finished = false;
    // Each pass performs, collects finished messages and then polls. The loop ends on cancel, on a
    // curl error, when the transfer is done, or when nothing is running.
    while (!cancel.isCancelled())
    {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            break;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued))
            if (message->msg == CURLMSG_DONE)
            {
                result = message->data.result;
                finished = true;
            }
        if (finished || running == 0)
            break;
        // Wakes for the network, for cancel() and at least once a second.
        if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK)
            break;
    }
    long status = 0;
    // The status is read even after a failed or cancelled transfer; it stays 0 if no response
    // arrived.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    {
        std::lock_guard<std::mutex> guard(cancel.lock);
        // Cleared under the lock before cleanup, so cancel() never wakes a handle that has been
        // freed.
        cancel.multi = nullptr;
    }
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);

    // Cancellation wins over any result, even a finished one.
    if (cancel.isCancelled())
    {
        failed.problem = "cancelled";
        return failed;
    }
    if (!finished || result != CURLE_OK)
    {
        // A finished transfer reports curl's own error text. A loop left by an error or with
        // nothing running reports a general failure.
        failed.problem = finished ? juce::String(curl_easy_strerror(result)) : juce::String("request failed");
        return failed;
    }
    return interpret(status, body);
}

// ---- Remembered choice ----------------------------------------------------------------------------------------

bool Updater::userAllowsCheck()
{
    // Only an explicit "false", in any case and with surrounding spaces ignored, turns checks off.
    // A missing file or value allows them.
    return !openChoiceFile()->getValue("checkForUpdates").trim().equalsIgnoreCase("false");
}

bool Updater::userWantsToSeePopup(int latestVersion)
{
    auto file = openChoiceFile();
    const juce::String show = file->getValue("showUpdatePopup");
    // The popup shows unless it was turned off. Once off, it shows again only for a build newer
    // than the dismissed one: dismissed 5 with latest 6 shows it. A stored value that is not at
    // most 9 digits counts as 0.
    if (show == "true" || show.isEmpty())
        return true;
    const juce::String stored = file->getValue("version").trim();
    const int dismissed = stored.containsOnly("0123456789") && stored.length() <= 9 ? stored.getIntValue() : 0;
    return dismissed < latestVersion;
}

void Updater::rememberNotNow(int latestVersion)
{
    auto file = openChoiceFile();
    file->setValue("showUpdatePopup", "false");
    // A version of 0 or less keeps the stored version, so later builds are compared against the
    // last one saved.
    if (latestVersion > 0)
        file->setValue("version", latestVersion);
    file->saveIfNeeded();
}

// ---- Listeners --------------------------------------------------------------------------------------------

void Updater::addUpdaterListener(IUpdaterListener* listener)
{
    // Null and duplicate listeners are ignored, so each listener is told once.
    if (listener != nullptr && std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void Updater::removeUpdaterListener(IUpdaterListener* listener)
{
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

void Updater::notifyListeners()
{
    // Iterates a copy and checks membership again, so a listener removed during a callback is not
    // called and removal does not disturb the loop.
    const std::vector<IUpdaterListener*> copy = listeners;
    for (IUpdaterListener* listener : copy)
        if (std::find(listeners.begin(), listeners.end(), listener) != listeners.end())
            listener->updaterStatusChanged();
}

// ---- The check's thread -------------------------------------------------------------------------------------

UpdateButtonListener::UpdateButtonListener(Deliver deliver_) : juce::Thread("update_thread"), deliver(std::move(deliver_)) {}

UpdateButtonListener::~UpdateButtonListener()
{
    stop();
}

void UpdateButtonListener::start(const juce::String& base_)
{
    // A start while a check is running is ignored and keeps the first base.
    if (isThreadRunning())
        return;
    base = base_;
    initialiseCurlOnce();
    startThread();
}

void UpdateButtonListener::stop()
{
    // cancel() wakes the curl poll so the loop ends; stopThread(-1) then waits for the thread with
    // no time limit.
    cancel.cancel();
    signalThreadShouldExit();
    stopThread(-1);
}

void UpdateButtonListener::run()
{
    const UpdateAnswer answer = Updater::checkUpdateAvailable(base, cancel);
    // Nothing is delivered after stop(), after a cancel or when deliver is empty. deliver runs on
    // the check's thread.
    if (!threadShouldExit() && !cancel.isCancelled() && deliver)
        deliver(answer);
}
