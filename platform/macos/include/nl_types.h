/*
 * Supplies the message-catalogue handle and item types, without any catalogue functions.
 */
#ifndef MB2_DARWIN_NL_TYPES_H
#define MB2_DARWIN_NL_TYPES_H
typedef void* nl_catd;
typedef int nl_item;
#endif
