// libcurl opens the sockets of its connections without close-on-exec. A
// program that another thread starts meanwhile (the web engine starts its
// processes at any time) would inherit the connection and keep it open after
// the request is over. Every handle of the program opens them through here.
#pragma once

#include <curl/curl.h>
#include <sys/socket.h>

namespace telvo {

inline curl_socket_t open_cloexec_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Makes `handle` open its sockets close-on-exec.
inline void open_sockets_cloexec(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, open_cloexec_socket);
}

}  // namespace telvo
