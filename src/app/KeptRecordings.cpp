#include "app/KeptRecordings.hpp"

namespace plim {

bool retryMayFix(const Error& error) {
    const auto* failure = std::get_if<PlimError>(&error);
    if (failure == nullptr) {
        // The only other failure an upload reports is a reply that could not be decoded.
        return std::holds_alternative<PlatformError>(error);
    }
    switch (failure->kind()) {
        case PlimError::Case::network:
        case PlimError::Case::requestTimedOut:
        case PlimError::Case::invalidResponse:
            return true;
        case PlimError::Case::serverStatus: {
            const auto status = failure->statusCode();
            return status == 408 || status == 429 || (status >= 500 && status <= 599);
        }
        case PlimError::Case::keychain:
        case PlimError::Case::missingToken:
        case PlimError::Case::invalidEndpoint:
        case PlimError::Case::insecureEndpoint:
        case PlimError::Case::emptyTranscript:
        case PlimError::Case::fileTooLarge:
            return false;
    }
    return false;
}

void keepOnlyNewest(RecordingStore& store, std::size_t limit) {
    const auto kept = store.list();
    for (std::size_t i = limit; i < kept.size(); ++i) store.remove(kept[i]);
}

}  // namespace plim
