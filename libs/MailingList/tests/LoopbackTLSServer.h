#pragma once
// A one-connection-at-a-time HTTPS server on 127.0.0.1 for the sign-up tests: a self-signed
// certificate for the address made at start (written as a PEM file for the client to trust; the
// key stays in memory), each request's head and body recorded, and a reply chosen by the test:
// a status and body, or silence until the client gives up.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackTLSServer {
public:
    struct Request {
        std::string head;
        std::string body;
    };

    explicit LoopbackTLSServer(const std::filesystem::path& certificateFile) {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        for (const char* ext : {"subjectAltName=IP:127.0.0.1", "basicConstraints=critical,CA:TRUE"}) {
            const std::string text(ext);
            const auto eq = text.find('=');
            X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &ctx, text.substr(0, eq).c_str(), text.substr(eq + 1).c_str());
            X509_add_ext(cert, e, -1);
            X509_EXTENSION_free(e);
        }
        X509_sign(cert, key, EVP_sha256());
        if (FILE* f = std::fopen(certificateFile.c_str(), "w")) {
            PEM_write_X509(f, cert);
            std::fclose(f);
        }
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, cert);
        SSL_CTX_use_PrivateKey(ctx_, key);
        X509_free(cert);
        EVP_PKEY_free(key);

        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~LoopbackTLSServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        SSL_CTX_free(ctx_);
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    // headers: extra header lines, each ending in "\r\n".
    void setReply(int status, std::string body, bool silent = false, std::string headers = {}) {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
        silent_ = silent;
        headers_ = std::move(headers);
    }
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) handle(ssl, fd);
            SSL_free(ssl);
            ::close(fd);
        }
    }

    void handle(SSL* ssl, int fd) {
        std::string data;
        char buffer[4096];
        size_t headEnd = std::string::npos;
        size_t contentLength = 0;
        while (true) {
            if (headEnd != std::string::npos && data.size() >= headEnd + 4 + contentLength) break;
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) return;
            data.append(buffer, static_cast<size_t>(n));
            if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
                const auto at = data.find("Content-Length: ");
                if (at != std::string::npos && at < headEnd) contentLength = std::stoul(data.substr(at + 16));
            }
        }
        int status;
        std::string body, headers;
        bool silent;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back({data.substr(0, headEnd), data.substr(headEnd + 4, contentLength)});
            status = status_;
            body = body_;
            silent = silent_;
            headers = headers_;
        }
        if (silent) {
            // Holds the connection until the client closes it.
            pollfd p{fd, POLLIN, 0};
            while (!stopping_ && ::poll(&p, 1, 50) == 0) {
            }
            return;
        }
        const std::string reply = "HTTP/1.1 " + std::to_string(status) + " Reply\r\n" + headers + "Content-Length: " +
                                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
        SSL_shutdown(ssl);
    }

    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    int status_ = 200;
    std::string body_;
    bool silent_ = false;
    std::string headers_;
    std::vector<Request> requests_;
};
