#pragma once
// A named thread that runs one block. Creating the object starts the thread; the thread keeps
// the object alive until the block has returned. Any thread may wait for the block with
// waitUntilExit(), any number of times. The object may be released on any thread, including its
// own (it then lets the thread end on its own instead of joining it).
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class QVBlockThread : public std::enable_shared_from_this<QVBlockThread> {
public:
    // The thread is named `name` (cut to 15 bytes for the system).
    static std::shared_ptr<QVBlockThread> threadNamed(std::string name, std::function<void()> mainBlock);
    // The same, named after the class: "QVBlockThread".
    static std::shared_ptr<QVBlockThread> threadWithMainBlock(std::function<void()> mainBlock);

    ~QVBlockThread();
    QVBlockThread(const QVBlockThread&) = delete;
    QVBlockThread& operator=(const QVBlockThread&) = delete;

    // Blocks until the block has returned; returns at once when it already has.
    void waitUntilExit();
    // The name given at creation; none for threadWithMainBlock().
    const std::optional<std::string>& name() const { return name_; }

private:
    struct Private {
        explicit Private() = default;
    };

public:
    // What initWithName:mainBlock: does, without starting: use the factories.
    QVBlockThread(Private, std::optional<std::string> name);

private:
    static std::shared_ptr<QVBlockThread> start(std::optional<std::string> name, std::function<void()> mainBlock);

    const std::optional<std::string> name_;
    std::latch exited_{1};
    std::thread thread_;
};
