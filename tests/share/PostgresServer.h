#pragma once

// A real PostgreSQL server: a fresh cluster in a fresh folder, run as an unprivileged user
// (PostgreSQL refuses root) on a free loopback port, stopped and removed at the end. It can be
// stopped and started again on the same port, as an outage would.

#include "TempFolder.h"

#include <libpq-fe.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class PostgresServer
{
public:
    PostgresServer()
    {
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (!nobody)
                throw std::runtime_error("no user 'nobody' to run PostgreSQL as");
            user_ = nobody->pw_uid;
            group_ = nobody->pw_gid;
            if (chown(folder_.path().c_str(), user_, group_) != 0)
                throw std::runtime_error("cannot hand the folder to 'nobody'");
        }
        CopyCluster();
        // A port free when chosen may be taken by another test before the server binds it.
        for (int attempt = 1;; ++attempt) {
            port_ = FreePort();
            try {
                Start();
                break;
            } catch (const std::runtime_error& error) {
                const std::string_view said = error.what();
                if (attempt == 5 || said.find("Address already in use") == std::string_view::npos)
                    throw;
            }
        }
    }

    ~PostgresServer()
    {
        Thaw();
        Stop();
    }
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // Starts the server, on the port it had before; waits until it takes connections.
    void Start()
    {
        server_ = Run({Program("postgres"), "-D", data(), "-p", std::to_string(port_), "-k",
                       folder_.path().string(), "-c", "listen_addresses=127.0.0.1"},
                      false);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Asked on its own socket in its own folder: a server of another test that took the
        // same port would answer on the port.
        const std::string probe = "host=" + folder_.path().string() +
                                  " port=" + std::to_string(port_) +
                                  " user=vantrel dbname=postgres";
        while (PQping(probe.c_str()) != PQPING_OK) {
            int status = 0;
            if (waitpid(server_, &status, WNOHANG) == server_) {
                server_ = 0;
                throw std::runtime_error("PostgreSQL did not start:\n" + Log());
            }
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("PostgreSQL did not answer in 30 s:\n" + Log());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Stops the server as `pg_ctl stop -m fast` would: its connections are cut.
    void Stop()
    {
        if (server_ == 0)
            return;
        kill(server_, SIGINT);
        int status = 0;
        waitpid(server_, &status, 0);
        server_ = 0;
    }

    // Stops every process of the server where it stands, as a machine that hangs would: its
    // connections stay open and nothing answers. Thaw() lets it go on.
    void Freeze()
    {
        kill(server_, SIGSTOP); // first, so that it starts no backend meanwhile
        frozen_ = Children();
        for (const pid_t child : frozen_)
            kill(child, SIGSTOP);
    }
    void Thaw()
    {
        if (server_ == 0)
            return;
        for (const pid_t child : frozen_)
            kill(child, SIGCONT);
        kill(server_, SIGCONT);
        frozen_.clear();
    }

    // A libpq connection string for `database` on this server.
    std::string Address(const std::string& database) const
    {
        return "postgresql://vantrel@127.0.0.1:" + std::to_string(port_) + "/" + database;
    }

    // A new, empty database; its connection string.
    std::string NewDatabase()
    {
        const std::string name = "links" + std::to_string(++databases_);
        Execute("postgres", "CREATE DATABASE " + name);
        return Address(name);
    }

    // Runs `sql` on `database`; the first column of the first row, if any. `parameter` is $1.
    std::optional<std::string> Execute(const std::string& database, const std::string& sql,
                                       const std::optional<std::string>& parameter = {}) const
    {
        const std::unique_ptr<PGconn, decltype(&PQfinish)> connection(
            PQconnectdb(Address(database).c_str()), &PQfinish);
        if (PQstatus(connection.get()) != CONNECTION_OK)
            throw std::runtime_error(PQerrorMessage(connection.get()));
        const char* values[] = {parameter ? parameter->c_str() : nullptr};
        const std::unique_ptr<PGresult, decltype(&PQclear)> result(
            PQexecParams(connection.get(), sql.c_str(), parameter ? 1 : 0, nullptr, values, nullptr,
                         nullptr, 0),
            &PQclear);
        const ExecStatusType status = PQresultStatus(result.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            throw std::runtime_error(sql + ": " + PQresultErrorMessage(result.get()));
        if (PQntuples(result.get()) == 0)
            return std::nullopt;
        return std::string(PQgetvalue(result.get(), 0, 0));
    }

    std::string Log() const
    {
        std::ifstream file(folder_.path() / "server.log");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

private:
    static std::string Program(const char* name)
    {
        return std::string(VANTREL_POSTGRES_BIN) + "/" + name;
    }

    // The server's processes but the first: each backend is in a session of its own.
    std::vector<pid_t> Children() const
    {
        std::vector<pid_t> children;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream fields(line.substr(close + 2));
            std::string state;
            pid_t parent = 0;
            if (fields >> state >> parent && parent == server_)
                children.push_back(std::stoi(name));
        }
        return children;
    }

    std::string data() const { return (folder_.path() / "data").string(); }

    static std::vector<std::string> InitdbArguments(const std::filesystem::path& folder)
    {
        return {Program("initdb"),
                "-D",
                folder.string(),
                "-U",
                "vantrel",
                "-A",
                "trust",
                "-E",
                "UTF8",
                "--locale=C",
                "--no-sync",
                "--no-instructions"};
    }

    // The cluster as initdb makes it, copied from one made once beside the test program for this
    // initdb, its arguments and this user: initdb takes most of a server's start, and every test
    // program that runs starts one. Made under a lock and renamed into place whole, so programs
    // starting at once make it once.
    void CopyCluster()
    {
        std::string identity = std::to_string(geteuid());
        for (const std::string& argument : InitdbArguments("data"))
            identity += " " + argument;
        identity +=
            " " +
            std::to_string(
                std::filesystem::last_write_time(Program("initdb")).time_since_epoch().count());
        const std::filesystem::path made =
            std::filesystem::read_symlink("/proc/self/exe").parent_path() /
            ("postgres-cluster-" + std::to_string(std::hash<std::string>()(identity)));
        const std::filesystem::path version = made / "data" / "PG_VERSION";
        if (!std::filesystem::exists(version)) {
            const int lock =
                open((made.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (lock < 0) {
                Run(InitdbArguments(data()), true); // a build tree it cannot write to
                return;
            }
            flock(lock, LOCK_EX);
            try {
                if (!std::filesystem::exists(version)) {
                    const std::filesystem::path making = made.string() + ".new";
                    std::filesystem::remove_all(making);
                    std::filesystem::create_directory(making);
                    // The server's user may not reach the build tree (root's home is closed to
                    // others): initdb makes the cluster in this server's folder, and the copies
                    // to and from the build tree are this process's, owners kept.
                    Run(InitdbArguments(data()), true);
                    Run({"/bin/cp", "-a", data(), (making / "data").string()}, true, AsSelf);
                    std::filesystem::rename(making, made);
                    close(lock);
                    return;
                }
            } catch (...) {
                close(lock);
                throw;
            }
            close(lock);
        }
        Run({"/bin/cp", "-a", (made / "data").string(), data()}, true, AsSelf);
    }

    // A port free on loopback now; the server binds it a moment later.
    static int FreePort()
    {
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            close(socket);
            throw std::runtime_error("no free port");
        }
        close(socket);
        return ntohs(address.sin_port);
    }

    // Starts `arguments` as the unprivileged user, its output into server.log; waits for it to
    // end when `wait` is set (throwing when it fails), else gives its process id.
    enum RunAs
    {
        AsServerUser,
        AsSelf
    };

    pid_t Run(std::vector<std::string> arguments, bool wait, RunAs runAs = AsServerUser)
    {
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const std::string log = (folder_.path() / "server.log").string();
        const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (output < 0 || (geteuid() == 0 && fchown(output, user_, group_) != 0))
            throw std::runtime_error("cannot write " + log);
        const pid_t child = fork();
        if (child == 0) {
            // Only what is safe between fork and exec.
            const int devNull = open("/dev/null", O_RDONLY);
            if (devNull < 0 || dup2(devNull, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 ||
                dup2(output, STDERR_FILENO) < 0)
                _exit(126);
            if (runAs == AsServerUser && geteuid() == 0 &&
                (setgroups(0, nullptr) != 0 || setgid(group_) != 0 || setuid(user_) != 0))
                _exit(126);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(output);
        if (child < 0)
            throw std::runtime_error("fork failed");
        if (!wait)
            return child;
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error(arguments[0] + " failed:\n" + Log());
        return 0;
    }

    TempFolder folder_;
    uid_t user_ = 0;
    gid_t group_ = 0;
    int port_ = 0;
    pid_t server_ = 0;
    std::vector<pid_t> frozen_;
    int databases_ = 0;
};
