#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/src/result.hpp"

namespace tovarn::company_info {

// The members carry the file's camelCase keys, so the record reads like the file.
struct Organization {
    std::string legalName;
    std::string taxID;
    std::string telephone;
};

struct PostalAddress {
    std::string streetAddress;
    std::string postalCode;
    std::string addressLocality;
};

std::string default_pos_id();

struct CompanyInfoError {
    std::string message;
};

// Who runs the till: read from company_info.json, which must exist.
struct CompanyInfo {
    Organization organization;
    PostalAddress legalAddress;
    PostalAddress tradingAddress;
    std::vector<std::string> footer;
    std::string posId = default_pos_id();

    static base::Result<CompanyInfo, CompanyInfoError> load(const std::filesystem::path& path);
    // The empty company information the setup program falls back on.
    static CompanyInfo default_() { return {}; }

    // The shop's address as receipts show it: each empty field of the trading
    // address is taken from the legal address.
    PostalAddress trading_address() const;
};

}  // namespace tovarn::company_info
