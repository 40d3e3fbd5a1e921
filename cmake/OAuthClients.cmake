# The OAuth client registrations are build configuration: cache values
# compiled into the provider settings, never written in the sources. The
# defaults are this application's public registrations; the Google client
# secret has none, and a build without it gets Google's own refusal.
set(CORVANE_GOOGLE_CLIENT_ID "305912640718-q7ta3xw0hm9ce5lsvy2dpgk1bzo6fu8n.apps.googleusercontent.com"
    CACHE STRING "OAuth client identifier of the desktop application at Google")
set(CORVANE_GOOGLE_CLIENT_SECRET "" CACHE STRING "OAuth client secret of the desktop application at Google")
set(CORVANE_MICROSOFT_CLIENT_ID "7c1d2e6a-53b7-4f0c-9a16-2d8e0b7c41f3"
    CACHE STRING "Application (client) identifier at the Microsoft identity platform")
configure_file(${CMAKE_SOURCE_DIR}/cmake/oauth_clients.h.in ${CMAKE_BINARY_DIR}/generated/oauth_clients.h @ONLY)
