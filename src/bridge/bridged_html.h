#pragma once
// Mail HTML made safe for the paired browser, which shows it without a
// network connection of its own: inline images embedded as data URLs, active
// content cut out, remote references disabled, then a parser pass that keeps
// only allowlisted elements and attributes (html_allowlist.h), behind a
// restrictive policy element.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "records/message.h"

namespace velta::bridge {

// Put in front of every non-empty bridged body.
inline constexpr std::string_view kBridgeCspElement =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
    "media-src data:; style-src 'unsafe-inline' data:; font-src data:;\">";

// A body longer than this is cut (at a character boundary) before any step,
// so one crafted mail cannot hold a request for long.
inline constexpr std::size_t kBridgedHtmlCap = 32u * 1024 * 1024;

// "cid:" references replaced by the data URL of the attachment carrying that
// content id and its content.
std::string bridge_inline_cid_images(std::string_view html, const std::vector<Attachment>& attachments);

// Script, iframe and object elements up to their first closing tag, quoted
// event-handler attributes and every "javascript:" removed.
std::string bridge_strip_active_content(std::string_view html);

struct RemoteBlocked {
    std::string html;
    bool blocked = false;
};
// Remote src/srcset/poster/background values renamed to data-blocked-…,
// remote CSS url() replaced by "none"; the policy element in front when
// anything was blocked.
RemoteBlocked bridge_block_remote_content(std::string_view html);

// The three steps above, then the allowlist pass and the policy element.
std::string bridge_sanitize_html(std::string_view html, const std::vector<Attachment>& attachments);

}  // namespace velta::bridge
