/*
 * Points the process-wide OV_ROOT at a randomly named folder while the object lives, then puts the
 * earlier environment back before deleting the folder, so nested instances must end in reverse
 * order.
 */
#pragma once
// A fresh temporary folder installed as OV_ROOT for one test, removed afterwards.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace TestSupport {

class TempRoot {
public:
    TempRoot()
    {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() / ("ov-test-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(path_);
        if (const char* previous = std::getenv("OV_ROOT")) {
            // Copied, since the setenv below may invalidate the pointer from getenv.
            previous_ = previous;
        }
        setenv("OV_ROOT", path_.c_str(), 1);
    }
    ~TempRoot()
    {
        // An OV_ROOT that was set but empty is restored as empty, not unset.
        if (previous_) {
            setenv("OV_ROOT", previous_->c_str(), 1);
        } else {
            unsetenv("OV_ROOT");
        }
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::optional<std::string> previous_;
};

} // namespace TestSupport
