#pragma once

#include <string>
#include <string_view>

#include "core/Result.hpp"
#include "transcription/PlimError.hpp"

namespace plim {

// The validated base URL and trimmed model of one dictation.
struct EndpointConfiguration {
    std::string baseURL;
    std::string model;

    // Validates the settings' base URL and model texts as stored; fails with invalidEndpoint
    // or insecureEndpoint.
    static Result<EndpointConfiguration, PlimError> make(std::string_view baseURL,
                                                         std::string_view model);

    friend bool operator==(const EndpointConfiguration&, const EndpointConfiguration&) = default;
};

}  // namespace plim
