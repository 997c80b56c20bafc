#include "src/company_info.hpp"

#include "base/src/config_file.hpp"
#include "base/src/json_record.hpp"

namespace tovarn::company_info {

using base::json::Read;
using base::json::Record;
using base::json::Value;

// Found by the record reader through argument-dependent lookup.

Read read_json(const Value& v, PostalAddress& a) {
    return Record(v, "PostalAddress")
        .field("streetAddress", a.streetAddress)
        .field("postalCode", a.postalCode)
        .field("addressLocality", a.addressLocality)
        .finish();
}

Read read_json(const Value& v, Organization& o) {
    return Record(v, "Organization")
        .required("legalName", o.legalName)
        .field("taxID", o.taxID)
        .field("telephone", o.telephone)
        .finish();
}

Read read_json(const Value& v, CompanyInfo& c) {
    return Record(v, "CompanyInfo")
        .required("organization", c.organization)
        .field("legalAddress", c.legalAddress)
        .field("tradingAddress", c.tradingAddress)
        .field("footer", c.footer)
        .field("posId", c.posId)
        .finish();
}

namespace {

const std::string& pick(const std::string& trading, const std::string& legal) {
    return trading.empty() ? legal : trading;
}

}  // namespace

std::string default_pos_id() { return "1"; }

base::Result<CompanyInfo, CompanyInfoError> CompanyInfo::load(const std::filesystem::path& path) {
    auto parsed = base::read_json_file(path);
    if (!parsed) return base::fail(CompanyInfoError{parsed.error().message});
    CompanyInfo info;
    if (auto r = read_json(*parsed, info); !r) {
        return base::fail(CompanyInfoError{base::config_error(path, r.error())});
    }
    return info;
}

PostalAddress CompanyInfo::trading_address() const {
    return PostalAddress{
        pick(tradingAddress.streetAddress, legalAddress.streetAddress),
        pick(tradingAddress.postalCode, legalAddress.postalCode),
        pick(tradingAddress.addressLocality, legalAddress.addressLocality),
    };
}

}  // namespace tovarn::company_info
