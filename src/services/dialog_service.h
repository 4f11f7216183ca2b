/*
 * Declares the host service named "dialog", which keeps a callback that yields the parent widget
 * and answers each operation through call, settling the result with the given Settle function.
 */
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "channel/host_service.h"

namespace hw {

// "plugin:dialog|open": the native picker; for the page, one folder.
class DialogService : public HostService {
  public:
    explicit DialogService(std::function<QWidget*()> parentWindow)
        : parentWindow_(std::move(parentWindow)) {}

    std::string_view name() const override { return "dialog"; }
    bool call(std::string_view operation, const nlohmann::json& args, const CallContext& context,
              Settle settle) override;

  private:
    std::function<QWidget*()> parentWindow_;
};

}  // namespace hw
