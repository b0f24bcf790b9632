/*
 * methods.h - the built-in methods as data: one row per method of a receiver type.
 *
 * The method instructions (STRING, ARRAY, TABLE, BINARY, CV, BSITE, ...) carry a method
 * number in their oparg byte; this list says which name, receiver and instruction each
 * number has. The engine's method table (bltin_methods), the method names of traces and
 * the tests are instantiated from it; adding a method is adding a row.
 *
 * BLTIN_METHODS(X) rows: X(receiver, "name", number, opcode, modifies, params)
 *   receiver  base type of the receiver (BT_ constant of acc/dval.h)
 *   name      the method name as DIzidu code writes it
 *   number    the oparg of the method instruction; numbers repeat across receivers
 *   opcode    the instruction that runs it (OP_ constant of opcodes.h)
 *   modifies  1 when the method may change the receiver variable itself
 *   params    the parameter count (the arguments a call line of the trace shows); rows
 *             whose instruction is not executable, and the few executable rows the
 *             instruction set leaves without an argument list, carry 0
 * Rows of one receiver stay together, in the order the compiler expects them; the
 * first row of a receiver with a given number is the one a trace names.
 *
 * BLTIN_TRACE_TYPES(X) rows: X("type name", receiver) - the receiver names a trace
 * list "type:method" may use.
 */
#ifndef QVD_ACC_TREE_METHODS_H
#define QVD_ACC_TREE_METHODS_H

/* A number needs its receiver, and sometimes its opcode, to identify a method: "size" is 15 for
   arrays and 30 for tables, while 33 is both "init" and "to_ascii", told apart by OP_INIT and
   OP_2ASC. Since "init" stands first in those pairs, a trace names 33 that way; BT_COMP has just
   "to_ascii". Numbers are not in row order (147 stands between 27 and 28), so a lookup has to
   search. The highest is 204, and the oparg byte ends at 255. Headings inside the list must be
   block comments, because a line comment would swallow the continued rows after it. */
#define BLTIN_METHODS(X)                                                                  \
    /* string */                                                                          \
    X(BT_STRING, "length", 0, OP_STRING, 0, 0)                                            \
    X(BT_STRING, "substr", 1, OP_STRING, 0, 2)                                            \
    X(BT_STRING, "parse", 2, OP_STRING, 0, 2)                                             \
    X(BT_STRING, "rest", 3, OP_STRING, 0, 1)                                              \
    X(BT_STRING, "chop", 4, OP_STRING, 1, 1)                                              \
    X(BT_STRING, "replace", 5, OP_STRING, 1, 3)                                           \
    X(BT_STRING, "index", 6, OP_STRING, 0, 1)                                             \
    X(BT_STRING, "rindex", 7, OP_STRING, 0, 1)                                            \
    X(BT_STRING, "regindex", 8, OP_STRING, 0, 1)                                          \
    X(BT_STRING, "rregindex", 9, OP_STRING, 0, 1)                                         \
    X(BT_STRING, "extract", 10, OP_STRING, 1, 2)                                          \
    X(BT_STRING, "split", 11, OP_STRING, 0, 1)                                            \
    X(BT_STRING, "init", 33, OP_INIT, 0, 0)                                               \
    X(BT_STRING, "to_ascii", 33, OP_2ASC, 0, 0)                                           \
    X(BT_STRING, "to_dizidu", 34, OP_STRING, 0, 0)                                        \
    X(BT_STRING, "hex2bin", 160, OP_STRING, 0, 0)                                         \
    X(BT_STRING, "getCharCount", 201, OP_STRING, 0, 0)                                    \
    X(BT_STRING, "lengthInACP", 202, OP_STRING, 0, 0)                                     \
    X(BT_STRING, "substr_in_chars", 203, OP_STRING, 0, 2)                                 \
    /* generic */                                                                         \
    X(BT_GENERIC, "base_type", 140, OP_GENERIC, 0, 0)                                     \
    X(BT_GENERIC, "init", 33, OP_INIT, 0, 0)                                              \
    X(BT_GENERIC, "to_ascii", 33, OP_2ASC, 0, 0)                                          \
    /* array */                                                                           \
    X(BT_ARRAY, "join", 12, OP_ARRAY, 0, 1)                                               \
    X(BT_ARRAY, "push", 13, OP_ARRAY, 1, 1)                                               \
    X(BT_ARRAY, "pop", 14, OP_ARRAY, 1, 0)                                                \
    X(BT_ARRAY, "size", 15, OP_ARRAY, 0, 0)                                               \
    X(BT_ARRAY, "min", 16, OP_ARRAY, 0, 0)                                                \
    X(BT_ARRAY, "max", 17, OP_ARRAY, 0, 0)                                                \
    X(BT_ARRAY, "insert", 18, OP_ARRAY, 1, 2)                                             \
    X(BT_ARRAY, "delete", 19, OP_ARRAY, 1, 1)                                             \
    X(BT_ARRAY, "shift", 20, OP_ARRAY, 1, 0)                                              \
    X(BT_ARRAY, "unshift", 21, OP_ARRAY, 1, 1)                                            \
    X(BT_ARRAY, "clear", 22, OP_ARRAY, 1, 0)                                              \
    X(BT_ARRAY, "sort", 23, OP_ARRAY, 0, 0)                                               \
    X(BT_ARRAY, "init", 33, OP_INIT, 0, 0)                                                \
    X(BT_ARRAY, "to_ascii", 33, OP_2ASC, 0, 0)                                            \
    X(BT_ARRAY, "concatenate", 148, OP_ARRAY, 1, 1)                                       \
    /* table */                                                                           \
    X(BT_TABLE, "index", 6, OP_TABLE, 0, 1)                                               \
    X(BT_TABLE, "delete", 24, OP_TABLE, 1, 1)                                             \
    X(BT_TABLE, "exists", 25, OP_TABLE, 0, 1)                                             \
    X(BT_TABLE, "clear", 26, OP_TABLE, 1, 0)                                              \
    X(BT_TABLE, "set_default", 27, OP_TABLE, 1, 1)                                        \
    X(BT_TABLE, "set_size", 147, OP_TABLE, 1, 1)                                          \
    X(BT_TABLE, "keys", 28, OP_TABLE, 0, 0)                                               \
    X(BT_TABLE, "values", 29, OP_TABLE, 0, 0)                                             \
    X(BT_TABLE, "size", 30, OP_TABLE, 0, 0)                                               \
    X(BT_TABLE, "init", 33, OP_INIT, 0, 0)                                                \
    X(BT_TABLE, "to_ascii", 33, OP_2ASC, 0, 0)                                            \
    /* enum */                                                                            \
    X(BT_ENUM, "first", 31, OP_PUSH, 0, 0)                                                \
    X(BT_ENUM, "last", 32, OP_PUSH, 0, 0)                                                 \
    X(BT_ENUM, "init", 33, OP_INIT, 0, 0)                                                 \
    X(BT_ENUM, "to_ascii", 33, OP_2ASC, 0, 0)                                             \
    /* integer, boolean, time */                                                          \
    X(BT_INTEGER, "init", 33, OP_INIT, 0, 0)                                              \
    X(BT_INTEGER, "to_ascii", 33, OP_2ASC, 0, 0)                                          \
    X(BT_BOOLEAN, "init", 33, OP_INIT, 0, 0)                                              \
    X(BT_BOOLEAN, "to_ascii", 33, OP_2ASC, 0, 0)                                          \
    X(BT_TIME, "init", 33, OP_INIT, 0, 0)                                                 \
    X(BT_TIME, "to_ascii", 33, OP_2ASC, 0, 0)                                             \
    /* float */                                                                           \
    X(BT_FLOAT, "init", 33, OP_INIT, 0, 0)                                                \
    X(BT_FLOAT, "to_ascii", 33, OP_2ASC, 0, 0)                                            \
    X(BT_FLOAT, "acos", 100, OP_FLOAT, 0, 0)                                              \
    X(BT_FLOAT, "asin", 99, OP_FLOAT, 0, 0)                                               \
    X(BT_FLOAT, "atan", 101, OP_FLOAT, 0, 0)                                              \
    X(BT_FLOAT, "sin", 96, OP_FLOAT, 0, 0)                                                \
    X(BT_FLOAT, "cos", 97, OP_FLOAT, 0, 0)                                                \
    X(BT_FLOAT, "tan", 98, OP_FLOAT, 0, 0)                                                \
    X(BT_FLOAT, "abs", 105, OP_FLOAT, 0, 0)                                               \
    X(BT_FLOAT, "log", 102, OP_FLOAT, 0, 0)                                               \
    X(BT_FLOAT, "exp", 103, OP_FLOAT, 0, 0)                                               \
    X(BT_FLOAT, "sqrt", 104, OP_FLOAT, 0, 0)                                              \
    /* bindsite */                                                                        \
    X(BT_BSITE, "init", 33, OP_INIT, 0, 0)                                                \
    X(BT_BSITE, "to_ascii", 33, OP_2ASC, 0, 0)                                            \
    X(BT_BSITE, "create", 51, OP_BSITE, 1, 5)                                             \
    X(BT_BSITE, "ui_info", 76, OP_BSITE, 0, 0)                                            \
    X(BT_BSITE, "set_ui_info", 77, OP_BSITE, 0, 1)                                        \
    X(BT_BSITE, "candidates", 74, OP_BSITE, 0, 0)                                         \
    X(BT_BSITE, "dflt_candidates", 91, OP_BSITE, 0, 0)                                    \
    X(BT_BSITE, "labels", 75, OP_BSITE, 0, 0)                                             \
    X(BT_BSITE, "dflt_labels", 93, OP_BSITE, 0, 0)                                        \
    X(BT_BSITE, "bind", 60, OP_BSITE, 0, 2)                                               \
    X(BT_BSITE, "rebind", 168, OP_BSITE, 0, 2)                                            \
    X(BT_BSITE, "dflt_bind", 94, OP_BSITE, 0, 2)                                          \
    X(BT_BSITE, "dflt_rebind", 169, OP_BSITE, 0, 2)                                       \
    X(BT_BSITE, "get_bind_time", 181, OP_BSITE, 0, 1)                                     \
    X(BT_BSITE, "set_bind_time", 182, OP_BSITE, 0, 2)                                     \
    X(BT_BSITE, "get_sync_time", 183, OP_BSITE, 0, 1)                                     \
    X(BT_BSITE, "set_sync_time", 184, OP_BSITE, 0, 2)                                     \
    X(BT_BSITE, "set_next", 62, OP_BSITE, 0, 1)                                           \
    X(BT_BSITE, "last", 32, OP_BSITE, 1, 1)                                               \
    X(BT_BSITE, "previous", 134, OP_BSITE, 1, 0)                                          \
    X(BT_BSITE, "next", 63, OP_BSITE, 1, 0)                                               \
    X(BT_BSITE, "set_tag", 58, OP_BSITE, 0, 1)                                            \
    X(BT_BSITE, "set_descriptor", 59, OP_BSITE, 0, 1)                                     \
    X(BT_BSITE, "dflt_set_descriptor", 95, OP_BSITE, 0, 1)                                \
    X(BT_BSITE, "delete", 52, OP_BSITE, 0, 0)                                             \
    X(BT_BSITE, "type_cv", 38, OP_BSITE, 0, 0)                                            \
    X(BT_BSITE, "tag", 39, OP_BSITE, 0, 0)                                                \
    X(BT_BSITE, "descriptor", 40, OP_BSITE, 0, 0)                                         \
    X(BT_BSITE, "is_bound", 41, OP_BSITE, 0, 1)                                           \
    X(BT_BSITE, "binding", 42, OP_BSITE, 0, 1)                                            \
    X(BT_BSITE, "owner", 122, OP_BSITE, 0, 0)                                             \
    X(BT_BSITE, "get_wa_time", 192, OP_BSITE, 0, 1)                                       \
    X(BT_BSITE, "set_wa_time", 191, OP_BSITE, 0, 2)                                       \
    X(BT_BSITE, "rebind_async", 204, OP_BSITE, 0, 2)                                      \
    /* collector */                                                                       \
    X(BT_COLL, "init", 33, OP_INIT, 0, 0)                                                 \
    X(BT_COLL, "to_ascii", 33, OP_2ASC, 0, 0)                                             \
    X(BT_COLL, "create", 51, OP_COLL, 1, 0)                                               \
    X(BT_COLL, "delete", 52, OP_COLL, 0, 0)                                               \
    X(BT_COLL, "tag", 39, OP_COLL, 0, 0)                                                  \
    X(BT_COLL, "set_tag", 58, OP_COLL, 0, 0)                                              \
    X(BT_COLL, "type_cv", 38, OP_COLL, 0, 0)                                              \
    X(BT_COLL, "flavor", 110, OP_COLL, 0, 0)                                              \
    X(BT_COLL, "connectors", 106, OP_COLL, 0, 0)                                          \
    X(BT_COLL, "ui_info", 76, OP_COLL, 0, 0)                                              \
    X(BT_COLL, "set_ui_info", 77, OP_COLL, 0, 0)                                          \
    X(BT_COLL, "owner", 122, OP_COLL, 0, 0)                                               \
    /* connector */                                                                       \
    X(BT_CONN, "init", 33, OP_INIT, 0, 0)                                                 \
    X(BT_CONN, "to_ascii", 33, OP_2ASC, 0, 0)                                             \
    X(BT_CONN, "create", 51, OP_CONN, 1, 0)                                               \
    X(BT_CONN, "delete", 52, OP_CONN, 0, 0)                                               \
    X(BT_CONN, "conn_type", 111, OP_CONN, 0, 0)                                           \
    X(BT_CONN, "owner", 122, OP_CONN, 0, 0)                                               \
    X(BT_CONN, "connectee", 107, OP_CONN, 0, 0)                                           \
    X(BT_CONN, "ui_info", 76, OP_CONN, 0, 0)                                              \
    X(BT_CONN, "set_ui_info", 77, OP_CONN, 0, 0)                                          \
    X(BT_CONN, "tag", 39, OP_CONN, 0, 0)                                                  \
    X(BT_CONN, "set_tag", 58, OP_CONN, 0, 0)                                              \
    /* compver */                                                                         \
    X(BT_CV, "init", 33, OP_INIT, 0, 0)                                                   \
    X(BT_CV, "to_ascii", 33, OP_2ASC, 0, 0)                                               \
    X(BT_CV, "identify", 35, OP_CV, 1, 4)                                                 \
    X(BT_CV, "identify_fullname", 175, OP_CV, 1, 1)                                       \
    X(BT_CV, "copy_parts", 155, OP_CV, 0, 3)                                              \
    X(BT_CV, "exists", 172, OP_CV, 0, 0)                                                  \
    X(BT_CV, "fullname", 149, OP_CV, 0, 0)                                                \
    X(BT_CV, "objectname", 173, OP_CV, 0, 0)                                              \
    X(BT_CV, "dflt_objectname", 174, OP_CV, 0, 0)                                         \
    X(BT_CV, "displayname", 176, OP_CV, 0, 0)                                             \
    X(BT_CV, "dflt_displayname", 177, OP_CV, 0, 0)                                        \
    X(BT_CV, "super_type", 166, OP_CV, 0, 0)                                              \
    X(BT_CV, "bgraph_cv", 150, OP_CV, 0, 0)                                               \
    X(BT_CV, "bg_elements", 151, OP_CV, 0, 0)                                             \
    X(BT_CV, "traverse", 133, OP_CV, 1, 4)                                                \
    X(BT_CV, "next", 63, OP_CV, 1, 1)                                                     \
    X(BT_CV, "type_by_name", 141, OP_CV, 0, 2)                                            \
    X(BT_CV, "attr_value", 36, OP_CV, 0, 1)                                               \
    X(BT_CV, "attr_string", 137, OP_CV, 0, 1)                                             \
    X(BT_CV, "dflt_attr_string", 138, OP_CV, 0, 1)                                        \
    X(BT_CV, "attr_owner", 122, OP_CV, 0, 1)                                              \
    X(BT_CV, "attr_compile", 120, OP_CV, 0, 2)                                            \
    X(BT_CV, "attr_copy", 136, OP_CV, 0, 2)                                               \
    X(BT_CV, "attr_set_name", 135, OP_CV, 0, 2)                                           \
    X(BT_CV, "dflt_attr_set_name", 156, OP_CV, 0, 2)                                      \
    X(BT_CV, "attr_set_mod_time", 157, OP_CV, 0, 2)                                       \
    X(BT_CV, "dflt_attr_set_mod_time", 158, OP_CV, 0, 2)                                  \
    X(BT_CV, "attr_is_dependency", 118, OP_CV, 0, 1)                                      \
    X(BT_CV, "attr_is_protected", 119, OP_CV, 0, 1)                                       \
    X(BT_CV, "dflt_attr_value", 81, OP_CV, 0, 1)                                          \
    X(BT_CV, "attr_eval", 78, OP_CV, 0, 2)                                                \
    X(BT_CV, "attr_exists", 25, OP_CV, 0, 2)                                              \
    X(BT_CV, "attr_set_value", 50, OP_CV, 0, 2)                                           \
    X(BT_CV, "dflt_attr_set_value", 82, OP_CV, 0, 2)                                      \
    X(BT_CV, "attr_create", 71, OP_CV, 0, 2)                                              \
    X(BT_CV, "attr_create_setval", 185, OP_CV, 0, 3)                                      \
    X(BT_CV, "dflt_attr_create", 83, OP_CV, 0, 2)                                         \
    X(BT_CV, "dflt_attr_create_setval", 186, OP_CV, 0, 3)                                 \
    X(BT_CV, "attr_delete", 72, OP_CV, 0, 1)                                              \
    X(BT_CV, "dflt_attr_delete", 84, OP_CV, 0, 1)                                         \
    X(BT_CV, "attr_edit", 57, OP_CV, 0, 2)                                                \
    X(BT_CV, "dflt_attr_edit", 85, OP_CV, 0, 2)                                           \
    X(BT_CV, "attr_edit_type", 73, OP_CV, 0, 1)                                           \
    X(BT_CV, "attr_mod_time", 80, OP_CV, 0, 1)                                            \
    X(BT_CV, "dflt_attr_mod_time", 87, OP_CV, 0, 1)                                       \
    X(BT_CV, "attr_file", 114, OP_CV, 0, 1)                                               \
    X(BT_CV, "dflt_attr_file", 115, OP_CV, 0, 1)                                          \
    X(BT_CV, "attr_file_name", 179, OP_CV, 0, 1)                                          \
    X(BT_CV, "dflt_attr_file_name", 180, OP_CV, 0, 1)                                     \
    X(BT_CV, "sourcename", 178, OP_CV, 0, 0)                                              \
    X(BT_CV, "attr_delete_file", 116, OP_CV, 0, 2)                                        \
    X(BT_CV, "dflt_attr_delete_file", 117, OP_CV, 0, 2)                                   \
    X(BT_CV, "dflt_attr_change_status", 86, OP_CV, 0, 0)                                  \
    X(BT_CV, "attributes", 53, OP_CV, 0, 1)                                               \
    X(BT_CV, "attribute_values", 167, OP_CV, 0, 2)                                        \
    X(BT_CV, "model_types", 54, OP_CV, 0, 1)                                              \
    X(BT_CV, "attr_type_cv", 56, OP_CV, 0, 1)                                             \
    X(BT_CV, "type_cv", 38, OP_CV, 0, 0)                                                  \
    X(BT_CV, "asm_root", 37, OP_CV, 0, 0)                                                 \
    X(BT_CV, "children", 44, OP_CV, 0, 1)                                                 \
    X(BT_CV, "bound_bsites", 187, OP_CV, 0, 1)                                            \
    X(BT_CV, "parents", 45, OP_CV, 0, 1)                                                  \
    X(BT_CV, "asm_parents", 46, OP_CV, 0, 0)                                              \
    X(BT_CV, "asm_members", 112, OP_CV, 0, 0)                                             \
    X(BT_CV, "asm_children", 152, OP_CV, 0, 0)                                            \
    X(BT_CV, "binding_sites", 49, OP_CV, 0, 0)                                            \
    X(BT_CV, "ordered_bsites", 79, OP_CV, 0, 0)                                           \
    X(BT_CV, "tagged_bsites", 153, OP_CV, 0, 1)                                           \
    X(BT_CV, "model", 64, OP_CV, 0, 0)                                                    \
    X(BT_CV, "create", 51, OP_CV, 1, 5)                                                   \
    X(BT_CV, "dflt_create", 88, OP_CV, 1, 5)                                              \
    X(BT_CV, "ui_info", 76, OP_CV, 0, 0)                                                  \
    X(BT_CV, "set_ui_info", 77, OP_CV, 0, 1)                                              \
    X(BT_CV, "derive", 65, OP_CV, 1, 7)                                                   \
    X(BT_CV, "dflt_derive", 90, OP_CV, 1, 7)                                              \
    X(BT_CV, "delete", 52, OP_CV, 0, 0)                                                   \
    X(BT_CV, "dflt_delete", 89, OP_CV, 0, 0)                                              \
    X(BT_CV, "add_predecessor", 66, OP_CV, 0, 1)                                          \
    X(BT_CV, "delete_predecessor", 67, OP_CV, 0, 1)                                       \
    X(BT_CV, "dflt_set_status", 92, OP_CV, 0, 1)                                          \
    X(BT_CV, "predecessors", 69, OP_CV, 0, 0)                                             \
    X(BT_CV, "successors", 70, OP_CV, 0, 0)                                               \
    X(BT_CV, "all_predecessors", 188, OP_CV, 0, 0)                                        \
    X(BT_CV, "is_predecessor_of", 190, OP_CV, 0, 1)                                       \
    X(BT_CV, "all_successors", 189, OP_CV, 0, 0)                                          \
    X(BT_CV, "collectors", 121, OP_CV, 0, 0)                                              \
    X(BT_CV, "processors", 113, OP_CV, 0, 0)                                              \
    X(BT_CV, "legal_states", 139, OP_CV, 0, 0)                                            \
    X(BT_CV, "relate", 162, OP_CV, 0, 2)                                                  \
    X(BT_CV, "unrelate", 163, OP_CV, 0, 2)                                                \
    X(BT_CV, "related_cvs", 164, OP_CV, 0, 2)                                             \
    X(BT_CV, "relationships", 165, OP_CV, 0, 0)                                           \
    X(BT_CV, "set_wa_times", 193, OP_CV, 0, 1)                                            \
    X(BT_CV, "set_sync_times", 194, OP_CV, 0, 1)                                          \
    X(BT_CV, "dflt_relate", 195, OP_CV, 0, 2)                                             \
    X(BT_CV, "dflt_unrelate", 196, OP_CV, 0, 2)                                           \
    X(BT_CV, "relate_nomodtime", 197, OP_CV, 0, 2)                                        \
    X(BT_CV, "unrelate_nomodtime", 198, OP_CV, 0, 2)                                      \
    X(BT_CV, "relation_create_time", 199, OP_CV, 0, 2)                                    \
    X(BT_CV, "set_relation_create_time", 200, OP_CV, 0, 3)                                \
    /* processor */                                                                       \
    X(BT_PROC, "init", 33, OP_INIT, 0, 0)                                                 \
    X(BT_PROC, "to_ascii", 33, OP_2ASC, 0, 0)                                             \
    X(BT_PROC, "create", 51, OP_PROC, 1, 0)                                               \
    X(BT_PROC, "delete", 52, OP_PROC, 0, 0)                                               \
    X(BT_PROC, "ui_info", 76, OP_PROC, 0, 0)                                              \
    X(BT_PROC, "set_ui_info", 77, OP_PROC, 0, 0)                                          \
    X(BT_PROC, "method", 108, OP_PROC, 0, 0)                                              \
    X(BT_PROC, "set_method", 109, OP_PROC, 0, 0)                                          \
    X(BT_PROC, "connectors", 106, OP_PROC, 0, 0)                                          \
    X(BT_PROC, "owner", 122, OP_PROC, 0, 0)                                               \
    /* product */                                                                         \
    X(BT_PROD, "init", 33, OP_INIT, 0, 0)                                                 \
    X(BT_PROD, "to_ascii", 33, OP_2ASC, 0, 0)                                             \
    X(BT_PROD, "identify", 35, OP_PROD, 1, 0)                                             \
    X(BT_PROD, "create", 51, OP_PROD, 1, 0)                                               \
    X(BT_PROD, "build_status", 123, OP_PROD, 0, 0)                                        \
    X(BT_PROD, "build_time", 124, OP_PROD, 0, 0)                                          \
    X(BT_PROD, "access_time", 170, OP_PROD, 0, 0)                                         \
    X(BT_PROD, "constituents", 125, OP_PROD, 0, 0)                                        \
    X(BT_PROD, "delete", 52, OP_PROD, 0, 0)                                               \
    X(BT_PROD, "dflt_delete", 89, OP_PROD, 0, 0)                                          \
    X(BT_PROD, "delete_ref", 126, OP_PROD, 0, 0)                                          \
    X(BT_PROD, "dflt_delete_ref", 142, OP_PROD, 0, 0)                                     \
    X(BT_PROD, "get_ref", 127, OP_PROD, 0, 0)                                             \
    X(BT_PROD, "dflt_get_ref", 143, OP_PROD, 0, 0)                                        \
    X(BT_PROD, "hash_value", 128, OP_PROD, 0, 0)                                          \
    X(BT_PROD, "type_cv", 38, OP_PROD, 0, 0)                                              \
    X(BT_PROD, "is_valid", 129, OP_PROD, 0, 0)                                            \
    X(BT_PROD, "dflt_is_valid", 144, OP_PROD, 0, 0)                                       \
    X(BT_PROD, "set_build_status", 130, OP_PROD, 0, 0)                                    \
    X(BT_PROD, "set_build_time", 131, OP_PROD, 0, 0)                                      \
    X(BT_PROD, "set_access_time", 171, OP_PROD, 0, 0)                                     \
    X(BT_PROD, "update", 132, OP_PROD, 0, 0)                                              \
    X(BT_PROD, "dflt_update", 145, OP_PROD, 0, 0)                                         \
    X(BT_PROD, "update_context", 43, OP_PROD, 0, 0)                                       \
    X(BT_PROD, "dflt_update_context", 154, OP_PROD, 0, 0)                                 \
    X(BT_PROD, "traverse", 133, OP_PROD, 1, 0)                                            \
    X(BT_PROD, "next", 63, OP_PROD, 1, 0)                                                 \
    /* composite */                                                                       \
    X(BT_COMP, "to_ascii", 33, OP_2ASC, 0, 0)                                             \
    /* binary */                                                                          \
    X(BT_BINARY, "init", 33, OP_INIT, 0, 0)                                               \
    X(BT_BINARY, "to_ascii", 33, OP_2ASC, 0, 0)                                           \
    X(BT_BINARY, "length", 0, OP_BINARY, 0, 0)                                            \
    X(BT_BINARY, "bin2hex", 159, OP_BINARY, 0, 0)                                         \
    X(BT_BINARY, "concatenate", 148, OP_BINARY, 0, 1)                                     \
    X(BT_BINARY, "slice", 161, OP_BINARY, 0, 2)

/* The receiver name has to be settled before the method name, because method names repeat:
   "array:delete" leads to number 19 and "table:delete" to 24. These four receivers are the ones
   with a name here; the others, strings among them, have method rows but cannot be written in a
   trace list. A receiver added here needs rows in BLTIN_METHODS too, or no method name after the
   colon can match. X takes two arguments here and six in the method list, so one macro cannot
   serve both. */
#define BLTIN_TRACE_TYPES(X)                                                              \
    X("compver", BT_CV)                                                                   \
    X("bindsite", BT_BSITE)                                                               \
    X("array", BT_ARRAY)                                                                  \
    X("table", BT_TABLE)

#endif
