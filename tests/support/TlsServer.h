#pragma once

// An HTTPS server on 127.0.0.1 at a free port with a self-signed certificate made for the test
// (openssl), for the name it is given. Register routes on server(), then Start().

#include <httplib.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

class TlsServer
{
public:
    // `subjectAltName` as openssl takes it: "IP:127.0.0.1" or "DNS:other.example".
    explicit TlsServer(const std::string& subjectAltName)
        : folder_(std::filesystem::temp_directory_path() /
                  ("vantrel-tls-" + std::to_string(::getpid()) + "-" +
                   std::to_string(reinterpret_cast<std::uintptr_t>(this))))
    {
        std::filesystem::create_directories(folder_);
        const std::string key = (folder_ / "key.pem").string();
        const std::string cert = (folder_ / "cert.pem").string();
        const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=" +
                                 subjectAltName.substr(subjectAltName.find(':') + 1) +
                                 " -addext subjectAltName=" + subjectAltName + " -keyout '" + key +
                                 "' -out '" + cert + "' 2>/dev/null";
        if (std::system(make.c_str()) != 0) {
            std::filesystem::remove_all(folder_);
            throw std::runtime_error("openssl could not make a certificate");
        }
        server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    }

    ~TlsServer()
    {
        if (thread_.joinable()) {
            for (int i = 0; i < 500 && !server_->is_running(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            server_->stop();
            thread_.join();
        }
        std::filesystem::remove_all(folder_);
    }

    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    httplib::SSLServer& server() { return *server_; }

    void Start()
    {
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        for (int i = 0; i < 500 && !server_->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    int port() const { return port_; }

    // The certificate, for a test that makes it trusted.
    std::string CertificateFile() const { return (folder_ / "cert.pem").string(); }

    std::string Url(const std::string& path) const
    {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    std::filesystem::path folder_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
};
