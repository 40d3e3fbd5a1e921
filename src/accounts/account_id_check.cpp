/*
 * Tests an account id against five rules in turn and refuses it at the first one it breaks, with a
 * text in the user's language. An id that breaks several is told of the first only: ":\n" is
 * refused for its ':'.
 */
#include "accounts/account_id_check.h"

#include "core/ui_language.h"

namespace velta::accounts {

namespace {

AppError refused(std::string_view fr, std::string_view en, std::string_view de) {
    return AppError::invalid(std::string(localized(fr, en, de)));
}

}  // namespace

Result<> check_account_id(std::string_view id) {
    // With an empty id, slot 0 would have no name and the others would be a bare "password:" and
    // "oauth:".
    if (id.empty())
        return refused("un identifiant de compte ne peut être vide", "an account id cannot be empty",
                       "eine Konto-ID darf nicht leer sein");
    if (id.find(':') != std::string_view::npos)
        return refused("un identifiant de compte ne peut contenir « : »", "an account id cannot hold ':'",
                       "eine Konto-ID darf kein ':' enthalten");
    if (id.find('\n') != std::string_view::npos)
        return refused("un identifiant de compte ne peut contenir de saut de ligne",
                       "an account id cannot hold a line break", "eine Konto-ID darf keinen Zeilenumbruch enthalten");
    // Only the start counts: "__x" is refused, "a__x" and "_x" pass this rule.
    if (id.starts_with("__"))
        return refused("un identifiant de compte ne peut commencer par « __ »",
                       "an account id cannot start with '__'", "eine Konto-ID darf nicht mit '__' beginnen");
    if (id.starts_with("carddav-"))
        return refused("un identifiant de compte ne peut commencer par « carddav- »",
                       "an account id cannot start with 'carddav-'", "eine Konto-ID darf nicht mit 'carddav-' beginnen");
    return ok();
}

}  // namespace velta::accounts
