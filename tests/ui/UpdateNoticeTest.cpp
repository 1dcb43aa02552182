// The update notice against an HTTPS server of the test's own on 127.0.0.1 (TlsTestServer.h), whose
// self-signed certificate only the test trusts: the overlay for a newer build, NOT NOW remembered
// across windows, every kind of failure quietly showing no update, a stalled service that neither
// freezes nor holds up the window, and download addresses that are refused.

#include "EditorFixture.h"
#include "TlsTestServer.h"

#include "OpenURLMouseListener.h"
#include "controls/UpdateNotice.h"

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace editorfixture;

namespace
{
// Builds the service's JSON answer with the address inserted verbatim, without escaping, so tests
// can put quotes and backslashes into it; answer(false, 3012) yields {"is_newest": false,
// "version": 3012, "download_url": "<url>"}.
std::string answer(bool newest, int version, const std::string& url = "https://zuvo.example/download/rh-funx")
{
    return "{\"is_newest\": " + std::string(newest ? "true" : "false") + ", \"version\": " + std::to_string(version)
           + ", \"download_url\": \"" + url + "\"}";
}

// The request line's target that the first test expects and that requestURL appends to the base;
// it carries version=3010.
constexpr const char* kRequestPath = "/api/delivery/product_update?version=3010&os=linux&sku=RHFUNX";

// The editor tests' fixture, with the update service pointed at a test server (and trusting only its
// certificate) for the time of a test.
class UpdateNoticeTest : public EditorTest
{
protected:
    // The base fixture is torn down first; then the service address, trusted certificates,
    // launcher and remembered choice are cleared, so a NOT NOW or a turned-off check does not
    // carry into the next test.
    void TearDown() override
    {
        EditorTest::TearDown();
        unsetenv(UpdateService::kBaseVariable);
        Updater::setTrustedCertificates({});
        OpenURLMouseListener::setLauncher(nullptr);
        PlatformPaths::updateChoiceFile().deleteFile();
    }

    // A fatal assertion here leaves only this helper; the certificate trusted is always the given
    // server's, even when base names another address.
    void useService(const TlsTestServer& server, const std::string& base = {})
    {
        ASSERT_TRUE(server.isRunning());
        setenv(UpdateService::kBaseVariable, (base.empty() ? server.base() : base).c_str(), 1);
        Updater::setTrustedCertificates(juce::File(server.certificateFile()));
    }

    // Opens the window and waits (a generous while) for the check's answer.
    JSUpdateOverlay& openAndWait()
    {
        openEditor();
        auto* overlay = control<JSUpdateOverlay>("update_overlay");
        EXPECT_NE(overlay, nullptr);
        // At most 4000 passes of about 5 ms each, ending as soon as one answer has arrived.
        for (int i = 0; i < 4000 && overlay->getNumAnswers() == 0; ++i)
        {
            // A check that had ended before this pump has posted its answer already.
            const bool running = overlay->isChecking();
            pumpMessages();
            // A window whose check never ran gets a single pump and returns with no answer.
            if (!running)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return *overlay;
    }

    // In these tests 0 goes with an update shown in the overlay, 1 with an update waiting behind
    // the button, 2 with no update.
    int buttonState() { return control<JSCheckUpdateButton>("check_update_button")->getUpdateButtonState(); }
    juce::String overlayState() { return editor->getCurrentUIState("UpdateOverlay"); }
};
} // namespace

TEST_F(UpdateNoticeTest, ANewerBuildOpensTheOverlayAndNotNowIsRemembered)
{
    // Captured by reference, so setting it to 3013 later changes what the server answers for the
    // third window.
    int version = 3012;
    TlsTestServer server([&](const std::string&) { return TlsTestServer::Response{200, answer(false, version)}; });
    useService(server);
    {
        JSUpdateOverlay& overlay = openAndWait();
        // The streamed problem text explains a missing answer.
        ASSERT_EQ(overlay.getNumAnswers(), 1) << overlay.getLastAnswer().problem;
        EXPECT_FALSE(overlay.getLastAnswer().failed) << overlay.getLastAnswer().problem;
        EXPECT_TRUE(overlay.getUpdateAvailable());
        EXPECT_EQ(overlay.getLatestServerVersion(), 3012);
        EXPECT_EQ(overlay.getDownloadTarget(), "https://zuvo.example/download/rh-funx");
        EXPECT_EQ(overlayState(), "VISIBLE");
        EXPECT_TRUE(overlay.isVisible());
        EXPECT_EQ(buttonState(), 0);
        EXPECT_TRUE(control<JSCheckUpdateButton>("check_update_button")->isEnabled());
        // Beside the button, pointing at it.
        EXPECT_EQ(overlay.getBounds(), juce::Rectangle<int>(1012 - 279, 38, 322, 306));
        // What was asked: this build, this system, this product; over TLS.
        ASSERT_EQ(server.requests().size(), 1u);
        const std::string head = server.requests()[0];
        // rfind at position 0 equal to 0 is a starts-with test.
        EXPECT_EQ(head.rfind(std::string("GET ") + kRequestPath + " HTTP/1.1\r\n", 0), 0u) << head;
        EXPECT_NE(head.find("Content-Type: application/json"), std::string::npos);

        // NOT NOW is stored in the choice file that TearDown deletes.
        overlay.notNow();
        EXPECT_EQ(buttonState(), 1);
        EXPECT_EQ(overlayState(), "HIDDEN");
        EXPECT_FALSE(overlay.isVisible());
        // Closing the window; the next block opens a fresh one that runs its own check.
        editor.reset();
    }
    // The next window: the same build waits behind the button, the pop-up stays closed.
    {
        JSUpdateOverlay& overlay = openAndWait();
        ASSERT_EQ(overlay.getNumAnswers(), 1);
        EXPECT_TRUE(overlay.getUpdateAvailable());
        // The same 3012 that was declined does not pop up again.
        EXPECT_FALSE(overlay.getShouldDisplayPopup());
        EXPECT_EQ(buttonState(), 1);
        EXPECT_EQ(overlayState(), "HIDDEN");
        // The button opens it on demand; Escape closes it without remembering anything.
        control<JSCheckUpdateButton>("check_update_button")->triggerClick();
        pumpMessages();
        EXPECT_EQ(overlayState(), "VISIBLE");
        EXPECT_EQ(buttonState(), 0);
        // keyPressed returns true when the overlay handled the key.
        EXPECT_TRUE(overlay.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
        EXPECT_EQ(overlayState(), "HIDDEN");
        EXPECT_EQ(buttonState(), 1);
        control<JSCheckUpdateButton>("check_update_button")->triggerClick();
        pumpMessages();
        // Return closes it as well.
        EXPECT_TRUE(overlay.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
        EXPECT_EQ(overlayState(), "HIDDEN");
        editor.reset();
    }
    // A still newer build opens it again.
    version = 3013;
    {
        JSUpdateOverlay& overlay = openAndWait();
        EXPECT_TRUE(overlay.getShouldDisplayPopup());
        EXPECT_EQ(overlayState(), "VISIBLE");
        EXPECT_EQ(buttonState(), 0);
    }
}

TEST_F(UpdateNoticeTest, DownloadNowOpensTheAddressAsOneArgumentAndClosesTheOverlay)
{
    TlsTestServer server([](const std::string&) { return TlsTestServer::Response{200, answer(false, 3012)}; });
    useService(server);
    std::vector<juce::StringArray> launched;
    // Records each command instead of running it and reports success.
    OpenURLMouseListener::setLauncher([&](const juce::StringArray& command) {
        launched.push_back(command);
        return true;
    });
    JSUpdateOverlay& overlay = openAndWait();
    ASSERT_EQ(overlayState(), "VISIBLE");
    EXPECT_EQ(overlay.getDownloadButton().getButtonText(), "DOWNLOAD NOW");
    EXPECT_EQ(overlay.getNotNowButton().getButtonText(), "NOT NOW");
    overlay.downloadNow();
    ASSERT_EQ(launched.size(), 1u);
    // The address must arrive as its own argument, not joined into a command line.
    EXPECT_EQ(launched[0], juce::StringArray({"xdg-open", "https://zuvo.example/download/rh-funx"}));
    EXPECT_EQ(overlayState(), "HIDDEN");
    EXPECT_EQ(buttonState(), 1);
    EXPECT_FALSE(PlatformPaths::updateChoiceFile().existsAsFile()) << "only NOT NOW is remembered";
}

TEST_F(UpdateNoticeTest, EveryFailureQuietlyShowsNoUpdate)
{
    // Redirect chains: /hopsN/... sends the client to /hops(N-1)/... until 0 answers.
    int port = 0;
    // The handler reads port, set only after construction; requests come later, once a window
    // opens.
    TlsTestServer server([&](const std::string& target) -> TlsTestServer::Response {
        // Starts-with test on the target.
        const auto at = [&](const char* prefix) { return target.rfind(prefix, 0) == 0; };
        if (at("/status500/"))
            return {500, answer(false, 3012)};
        if (at("/html/"))
            return {200, "<html><body>Update!</body></html>"};
        if (at("/missing/"))
            return {200, "{\"is_newest\": false, \"version\": 3012}"};
        if (at("/badversion/"))
            return {200, "{\"is_newest\": false, \"version\": \"soon\", \"download_url\": \"https://zuvo.example/d\"}"};
        if (at("/array/"))
            return {200, "[" + answer(false, 3012) + "]"};
        // 5000 nested brackets.
        if (at("/deep/"))
            return {200, std::string(5000, '[') + std::string(5000, ']')};
        // A body over 100000 bytes.
        if (at("/huge/"))
            return {200, "{\"is_newest\": false, \"version\": 3012, \"download_url\": \"https://zuvo.example/d\", \"pad\": \"" + std::string(100000, 'x') + "\"}"};
        // Sends the client to plain http on this same server, at a path that would otherwise
        // succeed.
        if (at("/toplain/"))
            return {302, "", "http://127.0.0.1:" + std::to_string(port) + "/ok/api/delivery/product_update"};
        if (at("/newest/"))
            return {200, answer(true, 3010)};
        if (at("/hops"))
        {
            // Parses the digits after "/hops": "/hops5/api/..." gives 5 and redirects to
            // "/hops4/api/..." (substr keeps everything from the second slash); at 0 it falls
            // through to the normal answer, so hops5 means five redirects and hops6 six.
            const int n = std::atoi(target.c_str() + 5);
            if (n > 0)
                return {302, "", "/hops" + std::to_string(n - 1) + target.substr(target.find('/', 1))};
        }
        return {200, answer(false, 3012)};
    });
    port = server.port();
    // Its certificate is never trusted, because useService always trusts the first server's.
    TlsTestServer untrusted([](const std::string&) { return TlsTestServer::Response{200, answer(false, 3012)}; });

    struct Case
    {
        std::string name;
        std::string base;
        bool update;
        // -1 skips the connection count.
        int connections = -1; // made to the test server, when it matters
    };
    const std::string https = server.base();
    // The http cases expect one connection for the redirect and none for the http base, so plain
    // http must never reach the server.
    const std::vector<Case> cases{
        {"a newer build", https + "ok/", true},
        {"five redirects", https + "hops5/", true},
        {"six redirects", https + "hops6/", false},
        {"status 500", https + "status500/", false},
        {"not JSON", https + "html/", false},
        {"a key missing", https + "missing/", false},
        {"a version that is no number", https + "badversion/", false},
        {"an array", https + "array/", false},
        {"deep nesting", https + "deep/", false},
        {"an answer too long", https + "huge/", false},
        {"a redirect to http", https + "toplain/", false, 1},
        {"an http base", "http://127.0.0.1:" + std::to_string(port) + "/ok/", false, 0},
        {"an untrusted certificate", untrusted.base(), false},
        {"this build is the newest", https + "newest/", false},
        {"nothing listening", "https://127.0.0.1:9/", false},
    };
    for (const Case& c : cases)
    {
        useService(server, c.base);
        // Compared with the count after the window, giving the connections this case made.
        const int connectionsBefore = server.connections();
        JSUpdateOverlay& overlay = openAndWait();
        ASSERT_EQ(overlay.getNumAnswers(), 1) << c.name;
        EXPECT_EQ(overlay.getUpdateAvailable(), c.update) << c.name << ": " << overlay.getLastAnswer().problem;
        // Every failure must look like "no update": state 2, disabled button, hidden overlay.
        EXPECT_EQ(buttonState(), c.update ? 0 : 2) << c.name;
        EXPECT_EQ(overlayState(), c.update ? "VISIBLE" : "HIDDEN") << c.name;
        EXPECT_EQ(control<JSCheckUpdateButton>("check_update_button")->isEnabled(), c.update) << c.name;
        if (c.connections >= 0)
            EXPECT_EQ(server.connections() - connectionsBefore, c.connections) << c.name << ": plain http is never tried";
        // The client refuses the certificate (during or right after the handshake, depending on
        // the TLS library): no request reaches that server.
        if (c.name == "an untrusted certificate")
            EXPECT_TRUE(untrusted.requests().empty()) << "the client sent a request to an untrusted server";
        // Closing and pumping lets anything pending for this window run before the next case opens
        // another.
        editor.reset();
        pumpMessages();
    }
}

TEST_F(UpdateNoticeTest, DownloadAddressesThatCouldBeReadAsCommandsAreRefused)
{
    std::string url;
    // Reads url by reference, so each window in the loop receives the address set for that pass.
    TlsTestServer server([&](const std::string&) { return TlsTestServer::Response{200, answer(false, 3012, url)}; });
    useService(server);
    std::vector<juce::StringArray> launched;
    OpenURLMouseListener::setLauncher([&](const juce::StringArray& command) {
        launched.push_back(command);
        return true;
    });
    // Shell characters, quotes, spaces, a control character, plain http, other schemes, a missing
    // host and an option-like string: each must give no update and the target "#".
    for (const std::string& bad : {std::string("https://zuvo.example/$(touch /tmp/rhfunx-owned)"), std::string("https://zuvo.example/`id`"),
                                   std::string("https://zuvo.example/a\\\"b"), std::string("https://zuvo.example/a'b"),
                                   std::string("https://zuvo.example/a b"), std::string("https://zuvo.example/a;b"),
                                   std::string("https://zuvo.example/a\\u0007b"), std::string("http://zuvo.example/download"),
                                   std::string("file:///etc/passwd"), std::string("javascript:alert(1)"), std::string("mailto:x@zuvo.example"),
                                   std::string("https:///nohost"), std::string("--help")})
    {
        url = bad;
        JSUpdateOverlay& overlay = openAndWait();
        ASSERT_EQ(overlay.getNumAnswers(), 1) << bad;
        EXPECT_FALSE(overlay.getUpdateAvailable()) << bad;
        EXPECT_EQ(buttonState(), 2) << bad;
        EXPECT_EQ(overlay.getDownloadTarget(), "#") << bad;
        // Pressed anyway, to prove a refused address launches nothing.
        overlay.downloadNow();
        editor.reset();
        pumpMessages();
    }
    EXPECT_TRUE(launched.empty());
    // The same checks called directly, without the server in between.
    for (const char* target : {"https://zuvo.example/$(id)", "https://zuvo.example/\"", "https://zuvo.example/\x1b[2J"})
    {
        EXPECT_FALSE(Updater::isAcceptableDownloadURL(target)) << target;
        EXPECT_FALSE(OpenURLMouseListener::open(target)) << target;
    }
    EXPECT_TRUE(launched.empty());
    // A normal https address with a query and a fragment is still accepted.
    EXPECT_TRUE(Updater::isAcceptableDownloadURL("https://zuvo.example/download/rh-funx?build=3012#linux"));
}

TEST_F(UpdateNoticeTest, AStalledServiceLeavesTheWindowResponsiveAndClosingItReturnsAtOnce)
{
    // Every request stalls: read and never answered.
    TlsTestServer server([](const std::string&) { return TlsTestServer::Response{200, "", "", true}; });
    useService(server);
    RoduvazEditor& e = openEditor();
    auto* overlay = control<JSUpdateOverlay>("update_overlay");
    ASSERT_NE(overlay, nullptr);
    // Waits up to about 10 s for the server to record the stalled request.
    for (int i = 0; i < 2000 && server.stalledNow() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server.stalledNow(), 1) << "the request waits at the server";
    EXPECT_TRUE(overlay->isChecking());
    // The message thread runs on: posted calls, ticks and repaints go through while the request waits.
    for (int i = 0; i < 5; ++i)
    {
        bool ran = false;
        // Each posted call must run during the next pump, which shows the message thread is not
        // blocked by the waiting request.
        juce::MessageManager::callAsync([&ran] { ran = true; });
        pumpMessages();
        EXPECT_TRUE(ran);
        e.timerCallback();
    }
    EXPECT_TRUE(overlay->isChecking());
    // While the check runs the button shows no update.
    EXPECT_EQ(buttonState(), 2);
    // Closing the window cancels the request: it returns long before the ten seconds the request
    // would otherwise wait for the service.
    const auto start = std::chrono::steady_clock::now();
    editor.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(5));
    // The server counts a stall as closed once its recv sees the end of the stream or an error.
    for (int i = 0; i < 2000 && server.closedStalls() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(server.closedStalls(), 1) << "the client went away";
    pumpMessages(); // no answer arrives for the closed window
}

TEST_F(UpdateNoticeTest, WithTheFilesOfATestHomeAndNoServiceNamedNothingIsAsked)
{
    unsetenv(UpdateService::kBaseVariable);
    ASSERT_NE(std::getenv("RHFUNX_HOME"), nullptr);
    // With a test home set and no address in the environment, no service address exists.
    EXPECT_EQ(Updater::serviceBase(), "");
    openEditor();
    auto* overlay = control<JSUpdateOverlay>("update_overlay");
    ASSERT_NE(overlay, nullptr);
    // No check starts, so openAndWait is not used.
    EXPECT_FALSE(overlay->isChecking());
    pumpMessages();
    EXPECT_EQ(overlay->getNumAnswers(), 0);
    EXPECT_EQ(buttonState(), 2);
    EXPECT_EQ(overlayState(), "HIDDEN");
    EXPECT_EQ(Updater::requestURL("https://zuvo.example/"), juce::String("https://zuvo.example") + kRequestPath);
    // Outside a test home the service cannot be renamed from the environment (nothing is asked here:
    // only the address is looked at).
    const std::string home = std::getenv("RHFUNX_HOME");
    // The test home is removed just for the one read and restored at once, so the last check runs
    // inside a test home again.
    setenv(UpdateService::kBaseVariable, "https://127.0.0.1:9/", 1);
    unsetenv("RHFUNX_HOME");
    const juce::String outside = Updater::serviceBase();
    setenv("RHFUNX_HOME", home.c_str(), 1);
    // Outside a test home the fixed address wins over the environment.
    EXPECT_EQ(outside, UpdateService::kBase);
    EXPECT_EQ(Updater::serviceBase(), "https://127.0.0.1:9/");
}

TEST_F(UpdateNoticeTest, AUserWhoTurnedTheCheckOffIsNeverAsked)
{
    // Atomic because the handler runs on the server's thread.
    std::atomic<int> asked{0};
    TlsTestServer server([&](const std::string&) {
        ++asked;
        return TlsTestServer::Response{200, answer(false, 3012)};
    });
    useService(server);
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    {
        juce::PropertiesFile choice(PlatformPaths::updateChoiceFile(), options);
        choice.setValue("checkForUpdates", "false");
        ASSERT_TRUE(choice.saveIfNeeded());
    }
    openEditor();
    auto* overlay = control<JSUpdateOverlay>("update_overlay");
    ASSERT_NE(overlay, nullptr);
    EXPECT_FALSE(overlay->isChecking());
    pumpMessages();
    EXPECT_EQ(asked.load(), 0);
    // Not even a connection is made.
    EXPECT_EQ(server.connections(), 0);
    EXPECT_EQ(buttonState(), 2);
    editor.reset();
    // Turned on again: the next window asks.
    {
        juce::PropertiesFile choice(PlatformPaths::updateChoiceFile(), options);
        choice.setValue("checkForUpdates", "true");
        ASSERT_TRUE(choice.saveIfNeeded());
    }
    // With the check on again, this window makes exactly one request.
    JSUpdateOverlay& again = openAndWait();
    EXPECT_EQ(again.getNumAnswers(), 1);
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(buttonState(), 0);
}

TEST_F(UpdateNoticeTest, EachWindowHearsOnlyItsOwnCheck)
{
    std::atomic<int> asked{0};
    TlsTestServer server([&](const std::string&) {
        ++asked;
        return TlsTestServer::Response{200, answer(false, 3012)};
    });
    useService(server);
    // A second processor with its own window, opened while the first window's check has already
    // been answered.
    auto second = makeProcessor();
    JSUpdateOverlay& first = openAndWait();
    auto other = std::make_unique<RoduvazEditor>(*second, second->getProgramManager());
    auto* otherOverlay = dynamic_cast<JSUpdateOverlay*>(other->findChildWithIDRecursive("update_overlay"));
    ASSERT_NE(otherOverlay, nullptr);
    for (int i = 0; i < 2000 && otherOverlay->getNumAnswers() == 0; ++i)
    {
        pumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(first.getNumAnswers(), 1);
    EXPECT_EQ(otherOverlay->getNumAnswers(), 1);
    // Two requests: each window made its own check.
    EXPECT_EQ(asked.load(), 2);
    // Each updater has only its own window listening, so answers do not cross.
    EXPECT_EQ(first.getUpdater().getNumListeners(), 1);
    EXPECT_EQ(otherOverlay->getUpdater().getNumListeners(), 1);
    // The window goes before the processor it was built with; the first window must still have
    // just its single answer afterwards.
    other.reset();
    second.reset();
    pumpMessages();
    EXPECT_EQ(first.getNumAnswers(), 1);
    EXPECT_EQ(buttonState(), 0);
}
