#pragma once

// A small HTTPS server on 127.0.0.1 for the update notice's tests, running in the test process on
// OpenSSL: it makes its own key and self-signed certificate (for the address 127.0.0.1), answers
// each request through a handler (status, body, Location, or no answer at all) and closes every
// connection after one answer. Nothing leaves the loopback interface.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TlsTestServer
{
public:
    struct Response
    {
        int status = 200;
        std::string body;
        std::string location; // a Location header when not empty
        bool stall = false;    // read the request and never answer
    };
    using Handler = std::function<Response(const std::string& target)>;

    explicit TlsTestServer(Handler handler);
    // Stops the server: every connection (a stalled one included) is closed.
    ~TlsTestServer();

    bool isRunning() const { return listening >= 0; }
    int port() const { return listenPort; }
    // "https://127.0.0.1:<port>/"
    std::string base() const;
    // The server's certificate as a PEM file (for the client to trust).
    const std::string& certificateFile() const { return certificatePath; }

    int connections() const { return accepted.load(); }
    // Connections whose TLS handshake completed.
    int handshakes() const { return completed.load(); }
    // Stalled connections that the client has closed.
    int closedStalls() const { return stallsClosed.load(); }
    int stalledNow() const;
    // Request heads received (request line and headers).
    std::vector<std::string> requests() const;

private:
    struct Tls;
    void serve();
    void handle(int fd);

    Handler handler;
    std::unique_ptr<Tls> tls;
    int listening = -1;
    int listenPort = 0;
    int wakeRead = -1, wakeWrite = -1;
    std::string certificatePath;
    std::atomic<int> accepted{0};
    std::atomic<int> completed{0};
    std::atomic<int> stallsClosed{0};
    mutable std::mutex lock;
    std::vector<std::string> heads;
    std::vector<std::pair<int, void*>> stalled; // fd, SSL*
    std::thread thread;
};
