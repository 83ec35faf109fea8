// The role, purview and user-log tables of the library's user database: their names, select
// lists and list columns. The operations on them are members of CJexXSqlDb (jexxsqldb.h),
// defined in jexxroledb.cpp; jexxuserschema.h creates the tables.
#pragma once

inline constexpr const char *kRolesTable = "tbl_roles";
inline constexpr const char *kUserRolesTable = "tbl_user_roles";
inline constexpr const char *kUserPurviewsTable = "tbl_user_purviews";
inline constexpr const char *kRolePurviewsTable = "tbl_role_purviews";
inline constexpr const char *kUserLogsTable = "tbl_user_logs";

// The select list of every read of a role, and how role lists are ordered and searched.
inline constexpr const char *kRoleColumns = "id,name,sort_num,attributes,created,remark";
inline constexpr const char *kRoleOrderColumns = "sort_num,name,id";
inline constexpr const char *kRoleKeywordColumns = "name";

// The select list of every read of a log row, and how log lists are ordered and searched.
inline constexpr const char *kLogColumns = "id,use_id,username,type,content,ip,created";
inline constexpr const char *kLogOrderColumns = "id DESC";
inline constexpr const char *kLogKeywordColumns = "username,ip";
