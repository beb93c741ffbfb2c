#pragma once
// What tells one version of a document from another (RFC 9110 §8.8), so
// that a download broken off, now or in an earlier run, goes on only with
// bytes of the version it holds. Plain text, no toolkit: the HTTP module
// uses it too.
#include <cstdint>
#include <string>

// The validators of an answer that can vouch for a range (If-Range takes
// only strong ones).
struct Validators
{
    std::string etag;          // a strong entity tag as sent, quotes included; empty when none or a weak one
    std::string lastModified;  // the Last-Modified date as sent, when strong (§8.8.2.2); else empty

    bool Any() const { return !etag.empty() || !lastModified.empty(); }
    // What If-Range carries: the entity tag, else the date; empty without either.
    const std::string& IfRange() const { return etag.empty() ? lastModified : etag; }

    bool operator==(const Validators& other) const
    {
        return etag == other.etag && lastModified == other.lastModified;
    }
    bool operator!=(const Validators& other) const { return !(*this == other); }
};

// The validators of an answer from its header values as sent (empty when
// absent). An entity tag marked weak ("W/") is none; a Last-Modified date
// counts only when the answer's Date is at least a minute later, so that
// the document cannot have changed twice within its second: `lastModified`
// and `date` in seconds since 1970, negative when absent or unreadable.
Validators MakeValidators(const std::string& etag, const std::string& lastModifiedText, long long lastModified,
                          long long date);

// Whether an answer that says `etag`, `lastModified` (header values as
// sent, empty when absent) and `total` (the whole document's size, 0 when
// not said) may be of the version `held`, of `heldTotal` bytes (0 when not
// known): nothing it says differs. A weak entity tag differs from any
// strong one.
bool MayBeVersion(const Validators& held, std::uint64_t heldTotal, const std::string& etag,
                  const std::string& lastModified, std::uint64_t total);

// Bytes of a document already held, in this run or kept from an earlier
// one, from which a download goes on: its first `offset` bytes, of the
// version `validators` names, whose whole size is `total` (0 when unknown).
struct ResumeFrom
{
    std::uint64_t offset = 0;
    Validators validators;
    std::uint64_t total = 0;
};
