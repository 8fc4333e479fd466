#pragma once

#include <string>

namespace plim {

// The validated base URL and trimmed model of one dictation.
struct EndpointConfiguration {
    std::string baseURL;
    std::string model;

    friend bool operator==(const EndpointConfiguration&, const EndpointConfiguration&) = default;
};

}  // namespace plim
