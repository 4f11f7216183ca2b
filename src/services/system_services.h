#pragma once

#include <functional>
#include <optional>
#include <string>

#include "channel/host_service.h"

namespace hw {

// "plugin:os|hostname": the computer's host name.
class OsService : public HostService {
  public:
    std::string_view name() const override { return "os"; }
    bool call(std::string_view operation, const nlohmann::json& args, const CallContext& context,
              Settle settle) override;
};

// "plugin:app|version": the program's own version.
class AppInfoService : public HostService {
  public:
    explicit AppInfoService(std::string version) : version_(std::move(version)) {}
    std::string_view name() const override { return "app"; }
    bool call(std::string_view operation, const nlohmann::json& args, const CallContext& context,
              Settle settle) override;

  private:
    std::string version_;
};

// "plugin:opener|open_path": opens the stored machine folder, and only it, in the system's
// file manager.
class OpenerService : public HostService {
  public:
    using AdmittedPath = std::function<std::optional<std::string>()>;
    using OpenPath = std::function<bool(const std::string&)>;

    OpenerService(AdmittedPath admittedPath, OpenPath open)
        : admittedPath_(std::move(admittedPath)), open_(std::move(open)) {}
    std::string_view name() const override { return "opener"; }
    bool call(std::string_view operation, const nlohmann::json& args, const CallContext& context,
              Settle settle) override;

  private:
    AdmittedPath admittedPath_;
    OpenPath open_;
};

// Opens a local path with the system's default program.
bool openWithSystem(const std::string& path);

// "plugin:process|restart": ends the event loop and starts the program anew.
class ProcessService : public HostService {
  public:
    explicit ProcessService(std::function<void()> restart) : restart_(std::move(restart)) {}
    std::string_view name() const override { return "process"; }
    bool call(std::string_view operation, const nlohmann::json& args, const CallContext& context,
              Settle settle) override;

  private:
    std::function<void()> restart_;
};

}  // namespace hw
