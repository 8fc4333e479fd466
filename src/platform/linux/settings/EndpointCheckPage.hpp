#pragma once

#include <QWidget>
#include <filesystem>
#include <memory>

#include "platform/MainLoop.hpp"
#include "settings/SettingsView.hpp"

class QLabel;
class QPushButton;

namespace plim {
class EndpointCheck;
}

namespace plim::linux_desktop {

// The settings window's "Check endpoint" button and its notice line: the endpoint, model and
// token as they stand in `form`, tried without being saved. `form` must outlive the page.
class EndpointCheckPage final : public QWidget {
public:
    static constexpr const char* buttonTitle = "Check endpoint";
    static constexpr const char* checkingNotice = "Checking…";

    EndpointCheckPage(SettingsView& form, MainLoop& loop,
                      const std::filesystem::path& temporaryDirectory);
    ~EndpointCheckPage() override;

private:
    void check();

    SettingsView& form_;
    std::unique_ptr<EndpointCheck> check_;
    QPushButton* button_ = nullptr;
    QLabel* notice_ = nullptr;
};

}  // namespace plim::linux_desktop
