/*
 * Runs an HTTPS server on a loopback port for tests. The constructor generates a P-256 key and a
 * self-signed certificate, writes the certificate to a temporary PEM file for clients to trust,
 * builds an OpenSSL server context, binds a listening socket on a kernel-chosen port and starts
 * one serving thread. That thread polls a wake pipe, the listening socket and every stalled
 * connection, and handles each accepted connection to its end inline, so requests are served one
 * at a time. The mutex guards the recorded heads and the stalled list, which tests read from their
 * own thread; the destructor wakes and joins the thread before freeing what remains.
 */
#include "TlsTestServer.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

// Owns the OpenSSL key, certificate and context; its destructor frees whichever of them were
// created, so an early return from the constructor still releases them.
struct TlsTestServer::Tls
{
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    SSL_CTX* context = nullptr;

    ~Tls()
    {
        if (context != nullptr)
            SSL_CTX_free(context);
        if (certificate != nullptr)
            X509_free(certificate);
        if (key != nullptr)
            EVP_PKEY_free(key);
    }
};

namespace
{
// Builds one X509v3 extension from OpenSSL's text form, with the certificate as both issuer and
// subject, and appends it at the end; returns false if the text cannot be parsed or the add fails,
// and frees the local extension after adding.
bool addExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr)
        return false;
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// Any status other than these five gets the placeholder phrase, e.g. 418 gives the status line
// "HTTP/1.1 418 Status".
const char* reason(int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

// Bounds each blocking receive and send, so a client that connects and stays silent holds the
// single serving thread in SSL_accept or SSL_read for at most this many seconds; setsockopt
// failures are ignored.
void setTimeouts(int fd, int seconds)
{
    timeval t{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}
} // namespace

// Every failure below returns early with listening still -1, so isRunning reports false and no
// thread is started.
TlsTestServer::TlsTestServer(Handler handler_) : handler(std::move(handler_)), tls(std::make_unique<Tls>())
{
    // A client that goes away while the server writes must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);

    // Key and self-signed certificate for 127.0.0.1.
    tls->key = EVP_EC_gen("P-256");
    tls->certificate = X509_new();
    if (tls->key == nullptr || tls->certificate == nullptr)
        return;
    X509* certificate = tls->certificate;
    // The value 2 means X.509 version 3, which the extensions added below require.
    X509_set_version(certificate, 2);
    // A random 64-bit serial number.
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
    BN_free(number);
    // Valid from one hour before now until one day after, so small clock differences do not make
    // it not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, tls->key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer equals subject: the certificate is self-signed.
    X509_set_issuer_name(certificate, name);
    if (!addExtension(certificate, NID_subject_alt_name, "IP:127.0.0.1") || !addExtension(certificate, NID_basic_constraints, "critical,CA:TRUE")
        || !addExtension(certificate, NID_key_usage, "critical,digitalSignature,keyCertSign")
        || !addExtension(certificate, NID_subject_key_identifier, "hash") || X509_sign(certificate, tls->key, EVP_sha256()) == 0)
        return;

    char path[] = "/tmp/rhfunx-test-certificate-XXXXXX";
    // mkstemp creates the file and rewrites the trailing XXXXXX in path with the unique name used.
    const int fd = mkstemp(path);
    if (fd < 0)
        return;
    FILE* file = fdopen(fd, "w");
    // On a failed write the file is removed and certificatePath stays empty, so the destructor has
    // nothing to unlink.
    if (file == nullptr || PEM_write_X509(file, certificate) != 1)
    {
        if (file != nullptr)
            fclose(file);
        unlink(path);
        return;
    }
    fclose(file);
    certificatePath = path;

    tls->context = SSL_CTX_new(TLS_server_method());
    if (tls->context == nullptr || SSL_CTX_use_certificate(tls->context, certificate) != 1 || SSL_CTX_use_PrivateKey(tls->context, tls->key) != 1)
        return;

    const int socketFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads the one it chose.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(socketFd, 16) != 0
        || getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        close(socketFd);
        return;
    }
    // The destructor writes one byte here to break serve out of its endless poll.
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0)
    {
        close(socketFd);
        return;
    }
    wakeRead = wake[0];
    wakeWrite = wake[1];
    listenPort = ntohs(address.sin_port);
    // Set last, just before the thread starts, so isRunning becomes true only once everything
    // serve reads is ready.
    listening = socketFd;
    thread = std::thread([this] { serve(); });
}

TlsTestServer::~TlsTestServer()
{
    // The thread exists only if the constructor reached its end.
    if (thread.joinable())
    {
        const char stop = 1;
        (void)!write(wakeWrite, &stop, 1);
        thread.join();
    }
    // Once the thread is joined nothing else touches stalled, so no lock is taken; each entry's
    // void* is the SSL* stored by handle.
    for (auto& entry : stalled)
    {
        SSL_free(static_cast<SSL*>(entry.second));
        close(entry.first);
    }
    // Descriptors still at -1 from an early constructor return are skipped.
    for (int fd : {listening, wakeRead, wakeWrite})
        if (fd >= 0)
            close(fd);
    if (!certificatePath.empty())
        unlink(certificatePath.c_str());
}

std::string TlsTestServer::base() const
{
    return "https://127.0.0.1:" + std::to_string(listenPort) + "/";
}

int TlsTestServer::stalledNow() const
{
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<int>(stalled.size());
}

std::vector<std::string> TlsTestServer::requests() const
{
    std::lock_guard<std::mutex> guard(lock);
    // Returns a copy taken under the lock, as handle appends from the serving thread.
    return heads;
}

void TlsTestServer::serve()
{
    for (;;)
    {
        // Rebuilt on every pass because stalled changes; index 0 is the wake pipe, 1 the listening
        // socket, 2 onward the stalled connections in list order.
        std::vector<pollfd> fds{{wakeRead, POLLIN, 0}, {listening, POLLIN, 0}};
        {
            std::lock_guard<std::mutex> guard(lock);
            for (const auto& entry : stalled)
                fds.push_back({entry.first, POLLIN, 0});
        }
        // A failed poll, for example one interrupted by a signal, simply retries; the timeout of
        // -1 waits without limit.
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        // Any event on the wake pipe ends serving, even with connections still waiting.
        if (fds[0].revents != 0)
            return;
        // A stalled client that closed its end.
        for (size_t i = 2; i < fds.size(); ++i)
            if (fds[i].revents != 0)
            {
                std::lock_guard<std::mutex> guard(lock);
                // Matched by descriptor; only this thread changes the list, so the entry is still
                // present.
                for (auto it = stalled.begin(); it != stalled.end(); ++it)
                    if (it->first == fds[i].fd)
                    {
                        // The client may send a closing alert before it hangs up: read what came
                        // (it is never answered) until the end of the stream or nothing more waits.
                        char buffer[512];
                        ssize_t n = 0;
                        // Drains without blocking whatever is readable.
                        while ((n = recv(it->first, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
                        {
                        }
                        // n of 0 means the client closed; a negative result other than EAGAIN
                        // means the connection broke. With EAGAIN only data arrived and the
                        // connection stays stalled.
                        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                        {
                            SSL_free(static_cast<SSL*>(it->second));
                            close(it->first);
                            stalled.erase(it);
                            ++stallsClosed;
                        }
                        // Stops after the matching entry, since erase invalidates the iterator.
                        break;
                    }
            }
        if (fds[1].revents & POLLIN)
        {
            const int fd = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
            {
                ++accepted;
                // Handled inline, so the next poll waits until this connection is answered or
                // stalled.
                handle(fd);
            }
        }
    }
}

void TlsTestServer::handle(int fd)
{
    setTimeouts(fd, 3);
    SSL* ssl = SSL_new(tls->context);
    if (ssl == nullptr)
    {
        close(fd);
        return;
    }
    SSL_set_fd(ssl, fd);
    // Handshake failure, after at most the three-second timeouts.
    if (SSL_accept(ssl) != 1)
    {
        // A client that refuses the certificate, or speaks no TLS.
        ERR_clear_error();
        SSL_free(ssl);
        close(fd);
        return;
    }
    // Counted after the handshake, before any request is read.
    ++completed;
    std::string head;
    char buffer[4096];
    // Reads until the blank line ends the head or 65536 bytes have arrived; one read may overshoot
    // by up to 4096 bytes, and any body bytes after the blank line stay in head too.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536)
    {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0)
            break;
        head.append(buffer, static_cast<size_t>(n));
    }
    // Reached as well on a timeout or when the size limit hit first; such a head is neither
    // recorded nor passed to the handler.
    if (head.find("\r\n\r\n") == std::string::npos)
    {
        // No request came (a client that went away after the handshake).
        SSL_free(ssl);
        close(fd);
        return;
    }
    std::string target;
    // The target lies between the first two spaces, e.g. "GET /ok/x HTTP/1.1" gives "/ok/x"; with
    // no second space the length passed to substr is huge and the rest of the head is taken.
    const size_t space = head.find(' ');
    if (space != std::string::npos)
        target = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
    {
        std::lock_guard<std::mutex> guard(lock);
        heads.push_back(head);
    }
    // Without a handler every request gets an empty 404.
    const Response response = handler ? handler(target) : Response{404, "", "", false};
    // A stalled connection keeps its descriptor and SSL open unanswered; serve polls it until the
    // client closes, and the destructor frees it otherwise.
    if (response.stall)
    {
        std::lock_guard<std::mutex> guard(lock);
        stalled.emplace_back(fd, ssl);
        return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
    // Every answer claims a JSON body and asks the client to close.
    out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n";
    if (!response.location.empty())
        out += "Location: " + response.location + "\r\n";
    out += "\r\n" + response.body;
    // A single write whose result is ignored; the shutdown sends the closing alert without waiting
    // for the client's.
    SSL_write(ssl, out.data(), static_cast<int>(out.size()));
    SSL_shutdown(ssl);
    SSL_free(ssl);
    close(fd);
}
