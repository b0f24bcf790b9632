-- schema.sql - the tables and indexes of a project database, in SQLite's own dialect
-- (run by qvd_dbcreate, compiled into it at build time).
-- serial: INTEGER PRIMARY KEY AUTOINCREMENT (numbers never reused); text(N): VARCHAR(N);
-- large text: TEXT; large byte object: BLOB; float: REAL.
-- Unique indexes stand where a duplicate must be refused (-239/-100): the four name
-- parts of compver, (has_asm, has_bound_bs) of bind, (from_cv, to_cv, name) of relate,
-- the release name, (is_attr_of, name) of attrib, (attr_name, attr_value) of acckeys
-- with NULL counted as one value, and the control id.
-- The indexes that lead with an owner and one more column serve the lookups that name
-- both (the end of an owner's binding-site chain, its site of a tag, a child's or a
-- parent's bindings in one assembly, the last two covering the rows they read), so that
-- they cost the same however many rows the owner has.

CREATE TABLE compver (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  status VARCHAR(32),
  create_time INTEGER,
  modify_time INTEGER,
  owner VARCHAR(32),
  is_asm INTEGER,
  is_model INTEGER,
  subsystem VARCHAR(48),
  cvtype VARCHAR(16),
  name VARCHAR(155),
  version VARCHAR(32),
  release INTEGER,
  is_product INTEGER,
  has_cvtype INTEGER,
  has_model INTEGER,
  has_super_type INTEGER,
  ui_info TEXT,
  acc_key_0 INTEGER, acc_key_1 INTEGER, acc_key_2 INTEGER, acc_key_3 INTEGER,
  acc_key_4 INTEGER, acc_key_5 INTEGER, acc_key_6 INTEGER, acc_key_7 INTEGER,
  acc_key_8 INTEGER
);
CREATE UNIQUE INDEX compver_name_u ON compver (subsystem, cvtype, name, version);
CREATE INDEX compver_status ON compver (status);
CREATE INDEX compver_owner ON compver (owner);
CREATE INDEX compver_name ON compver (name);
CREATE INDEX compver_cvtype ON compver (cvtype);
CREATE INDEX compver_model ON compver (has_model);
CREATE INDEX compver_super ON compver (has_super_type);
CREATE INDEX compver_release ON compver (release);
CREATE INDEX compver_multi ON compver (is_asm, subsystem, cvtype, name, version, is_product, has_cvtype);

CREATE TABLE bsite (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  tag VARCHAR(32),
  info VARCHAR(256),
  ui_info TEXT,
  is_bsite_of INTEGER,
  has_bstype INTEGER,
  has_next_bs INTEGER
);
CREATE INDEX bsite_owner ON bsite (is_bsite_of);
CREATE INDEX bsite_type ON bsite (has_bstype);
CREATE INDEX bsite_next ON bsite (has_next_bs);
CREATE INDEX bsite_owner_next ON bsite (is_bsite_of, has_next_bs);
CREATE INDEX bsite_owner_tag ON bsite (is_bsite_of, tag);

CREATE TABLE bind (
  has_asm INTEGER,
  has_bound_bs INTEGER,
  has_parent INTEGER,
  has_child INTEGER,
  create_time INTEGER,
  sync_time INTEGER,
  wa_time INTEGER
);
CREATE UNIQUE INDEX bind_site_u ON bind (has_asm, has_bound_bs);
CREATE INDEX bind_asm ON bind (has_asm);
CREATE INDEX bind_site ON bind (has_bound_bs);
CREATE INDEX bind_child ON bind (has_child);
CREATE INDEX bind_multi ON bind (has_asm, has_bound_bs, has_child, has_parent);
CREATE INDEX bind_asm_child ON bind (has_asm, has_child, has_parent, has_bound_bs);
CREATE INDEX bind_asm_parent ON bind (has_asm, has_parent, has_child, has_bound_bs);

CREATE TABLE relate (
  from_cv INTEGER,
  to_cv INTEGER,
  name VARCHAR(32),
  create_time INTEGER
);
CREATE UNIQUE INDEX relate_u ON relate (from_cv, to_cv, name);
CREATE INDEX relate_from ON relate (from_cv);
CREATE INDEX relate_to ON relate (to_cv);
CREATE INDEX relate_multi ON relate (name, from_cv, to_cv, create_time);

CREATE TABLE release (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name VARCHAR(188)
);
CREATE UNIQUE INDEX release_name_u ON release (name);

CREATE TABLE attrib (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name VARCHAR(32),
  modify_time INTEGER,
  textval TEXT,
  strval VARCHAR(64),
  intval INTEGER,
  floatval REAL,
  binval BLOB,
  is_attr_of INTEGER,
  has_attype INTEGER
);
CREATE UNIQUE INDEX attrib_owner_name_u ON attrib (is_attr_of, name);
CREATE INDEX attrib_name ON attrib (name);
CREATE INDEX attrib_intval ON attrib (intval);
CREATE INDEX attrib_owner ON attrib (is_attr_of);
CREATE INDEX attrib_type ON attrib (has_attype);
CREATE INDEX attrib_multi ON attrib (is_attr_of, name, strval);

CREATE TABLE acckeys (
  acc_key INTEGER PRIMARY KEY AUTOINCREMENT,
  attr_name VARCHAR(32),
  attr_value VARCHAR(255)
);
CREATE UNIQUE INDEX acckeys_u ON acckeys (attr_name, ifnull(attr_value, x''));
CREATE INDEX acckeys_value ON acckeys (attr_name, attr_value);

CREATE TABLE control (
  id INTEGER,
  info VARCHAR(255),
  nextid INTEGER
);
CREATE UNIQUE INDEX control_id_u ON control (id);
