#include "net/Validators.h"

namespace {

// §8.8.2.2: a date at least this long before the answer's own Date names a
// version that did not change again within its second.
const long long kStrongDateLeadS = 60;

bool IsWeakTag(const std::string& etag)
{
    return etag.compare(0, 2, "W/") == 0;
}

}  // namespace

Validators MakeValidators(const std::string& etag, const std::string& lastModifiedText, long long lastModified,
                          long long date)
{
    Validators validators;
    if (!etag.empty() && !IsWeakTag(etag))
        validators.etag = etag;
    if (!lastModifiedText.empty() && lastModified >= 0 && date >= 0 && date - lastModified >= kStrongDateLeadS)
        validators.lastModified = lastModifiedText;
    return validators;
}

bool MayBeVersion(const Validators& held, std::uint64_t heldTotal, const std::string& etag,
                  const std::string& lastModified, std::uint64_t total)
{
    if (heldTotal != 0 && total != 0 && heldTotal != total)
        return false;
    if (!held.etag.empty() && !etag.empty() && held.etag != etag)
        return false;
    if (!held.lastModified.empty() && !lastModified.empty() && held.lastModified != lastModified)
        return false;
    return true;
}
