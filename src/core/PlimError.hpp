#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace plim {

// The failures of the service side: endpoint, upload, reply and token storage.
class PlimError {
public:
    enum class Case {
        serverStatus,
        network,
        keychain,
        missingToken,
        invalidEndpoint,
        insecureEndpoint,
        emptyTranscript,
        fileTooLarge,
        invalidResponse,
        requestTimedOut,
    };

    static PlimError serverStatus(std::int64_t statusCode) {
        return {Case::serverStatus, statusCode};
    }
    static PlimError network(std::string detail) { return {Case::network, std::move(detail)}; }
    static PlimError keychain(std::int32_t status) { return {Case::keychain, status}; }
    static PlimError missingToken() { return {Case::missingToken, {}}; }
    static PlimError invalidEndpoint() { return {Case::invalidEndpoint, {}}; }
    static PlimError insecureEndpoint() { return {Case::insecureEndpoint, {}}; }
    static PlimError emptyTranscript() { return {Case::emptyTranscript, {}}; }
    static PlimError fileTooLarge() { return {Case::fileTooLarge, {}}; }
    static PlimError invalidResponse() { return {Case::invalidResponse, {}}; }
    static PlimError requestTimedOut() { return {Case::requestTimedOut, {}}; }

    Case kind() const { return case_; }
    // The payload of serverStatus, network and keychain.
    std::int64_t statusCode() const { return std::get<std::int64_t>(payload_); }
    const std::string& networkDetail() const { return std::get<std::string>(payload_); }
    std::int32_t keychainStatus() const { return std::get<std::int32_t>(payload_); }

    // The user-facing sentence.
    std::string errorDescription() const;

    friend bool operator==(const PlimError&, const PlimError&) = default;

private:
    using Payload = std::variant<std::monostate, std::int64_t, std::string, std::int32_t>;
    PlimError(Case c, Payload payload) : case_(c), payload_(std::move(payload)) {}

    Case case_;
    Payload payload_;
};

}  // namespace plim
