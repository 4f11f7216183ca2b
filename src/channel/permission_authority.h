#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "channel/url_scope.h"

namespace hw {

// One granted host-service operation.
struct Grant {
    std::string windowLabel;                // the window whose page may call it
    std::string origin;                     // the page origin that may call it
    std::shared_ptr<const UrlScope> scope;  // only for the HTTP client's operations
};

// The built-in list of host-service operations the page may call. The program has no
// permission list of its own, so its native commands need no grant.
struct CapabilityGrants {
    std::map<std::string, Grant, std::less<>> granted;  // by full command name
    bool ownPermissionList = false;

    // Reads the capability data kept in config/: the windows, the origin, the granted
    // operations by service and the address scope of the HTTP client's operations.
    // Throws std::runtime_error on data that does not describe a capability.
    static CapabilityGrants fromJson(const nlohmann::json& capability, std::string_view ownOrigin);
};

// Who is calling: the label of the window and the origin of the page in it.
struct CallSite {
    std::string_view windowLabel;
    std::string_view origin;
};

enum class Admission {
    Native,   // one of the program's own commands: straight to the native handler
    Granted,  // a host-service operation with a matching grant
    Refused,  // no matching grant: nothing runs
};

struct Decision {
    Admission admission;
    std::shared_ptr<const UrlScope> scope;  // set for granted HTTP-client operations
};

// Decides every call of the page, once per call, from the grants fixed at build time.
class PermissionAuthority {
  public:
    PermissionAuthority(CapabilityGrants grants, std::string ownOrigin);

    Decision decide(std::string_view command, const CallSite& site) const;

    // Every granted command ("plugin:<service>|<operation>"), in name order.
    std::vector<std::string> grantedCommands() const;

  private:
    CapabilityGrants grants_;
    std::string ownOrigin_;
};

inline constexpr std::string_view kServicePrefix = "plugin:";

std::string commandNotAllowedText(std::string_view command);
std::string commandNotFoundText(std::string_view command);
// The failure of a host-service call that ended with something other than a std::exception.
std::string commandFailedText(std::string_view command);

}  // namespace hw
