#pragma once
// The user-facing errors of the CardDAV side, built in the UI language of
// the moment. Refusals the user can act on are of the invalid kind; texts
// that carry another component's message are bare messages.

#include <string_view>

#include "core/app_error.h"

namespace velta::carddav {

AppError server_address_missing();
AppError server_address_invalid(std::string_view parser_text);
AppError server_needs_https();
AppError password_missing();
AppError username_missing();
AppError other_origin(std::string_view host);
AppError credentials_rejected();
AppError no_book_here();
AppError unreachable(std::string_view http_text);
AppError unexpected_status(long status);
AppError too_many_redirects();
AppError redirect_without_destination();
AppError http_client_failed(std::string_view http_text);
AppError unreadable_answer(std::string_view xml_text);
AppError no_carddav_service();
AppError no_home_set();
AppError no_address_book();
AppError phone_import_refused();
// A recompute job that did not complete, with the runtime's description.
AppError rebuild_interrupted(std::string_view what);

}  // namespace velta::carddav
