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
        invalidLanguage,
        vocabularyTooLong,
    };

    static PlimError serverStatus(std::int64_t statusCode) {
        return {Case::serverStatus, statusCode};
    }
    static PlimError network(std::string detail) { return {Case::network, std::move(detail)}; }
    // `description` is the secret store's own sentence for `status`: what the state of the
    // store is and what the user can do about it.
    static PlimError keychain(std::int32_t status, std::string description) {
        return {Case::keychain, KeychainFailure{status, std::move(description)}};
    }
    static PlimError missingToken() { return {Case::missingToken, {}}; }
    static PlimError invalidEndpoint() { return {Case::invalidEndpoint, {}}; }
    static PlimError insecureEndpoint() { return {Case::insecureEndpoint, {}}; }
    static PlimError emptyTranscript() { return {Case::emptyTranscript, {}}; }
    static PlimError fileTooLarge() { return {Case::fileTooLarge, {}}; }
    static PlimError invalidResponse() { return {Case::invalidResponse, {}}; }
    static PlimError requestTimedOut() { return {Case::requestTimedOut, {}}; }
    static PlimError invalidLanguage() { return {Case::invalidLanguage, {}}; }
    static PlimError vocabularyTooLong() { return {Case::vocabularyTooLong, {}}; }

    Case kind() const { return case_; }
    // The payload of serverStatus, network and keychain.
    std::int64_t statusCode() const { return std::get<std::int64_t>(payload_); }
    const std::string& networkDetail() const { return std::get<std::string>(payload_); }
    std::int32_t keychainStatus() const { return std::get<KeychainFailure>(payload_).status; }

    // The user-facing sentence.
    std::string errorDescription() const;

    // Whether the same request, made again later, may well succeed (the network, a time-out,
    // a busy server). Whoever raises the error knows and says so; it is no part of what the
    // error is, so equality ignores it.
    bool transient() const { return transient_; }
    PlimError asTransient() const {
        PlimError copy = *this;
        copy.transient_ = true;
        return copy;
    }

    friend bool operator==(const PlimError& a, const PlimError& b) {
        return a.case_ == b.case_ && a.payload_ == b.payload_;
    }

private:
    struct KeychainFailure {
        std::int32_t status;
        std::string description;
        friend bool operator==(const KeychainFailure&, const KeychainFailure&) = default;
    };
    using Payload = std::variant<std::monostate, std::int64_t, std::string, KeychainFailure>;
    PlimError(Case c, Payload payload) : case_(c), payload_(std::move(payload)) {}

    Case case_;
    Payload payload_;
    bool transient_ = false;
};

}  // namespace plim
