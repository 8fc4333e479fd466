// Stand-in until the endpoint validation lands: accepts any texts unchanged.
#include "transcription/EndpointConfiguration.hpp"

namespace plim {

Result<EndpointConfiguration, PlimError> EndpointConfiguration::make(std::string_view baseURL,
                                                                     std::string_view model) {
    return EndpointConfiguration{std::string(baseURL), std::string(model)};
}

}  // namespace plim
