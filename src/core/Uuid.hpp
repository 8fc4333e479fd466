#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace plim {

// A random (version 4) UUID. Written as text only in the canonical upper-case 8-4-4-4-12 form.
class Uuid {
public:
    static Uuid random();

    std::string uuidString() const;
    friend bool operator==(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace plim
