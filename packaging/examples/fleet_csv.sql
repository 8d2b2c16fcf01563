-- The rows of `quorvel-support summary --format csv` as a table with typed columns: the word
-- number and the memory classes as integers (so that ORDER BY sorts them as numbers, and an
-- empty cell is NULL), the yes/no columns as 1 and 0. Run it where fleet.csv lies:
--   quorvel-support summary --format csv reports/ >fleet.csv
--   sqlite3 fleet.db <fleet_csv.sql
DROP TABLE IF EXISTS fleet;
CREATE TABLE fleet (
  "file" TEXT, "computer" TEXT, "date" TEXT, "word" TEXT, "verdict" TEXT,
  "OpenGL vendor" TEXT, "renderer" TEXT, "version" TEXT, "Vulkan devices" TEXT,
  "remote" INTEGER, "abnormal ends" TEXT, "active adapters" TEXT, "word number" INTEGER,
  "OpenGL supported vendor" TEXT, "Vulkan supported vendors" TEXT, "update could help" INTEGER,
  "switchable graphics" INTEGER, "OpenGL memory class" INTEGER, "Vulkan memory class" INTEGER,
  "OpenGL main reason" TEXT, "OpenGL main reason text" TEXT, "Vulkan main reason" TEXT,
  "Vulkan main reason text" TEXT
);
.import --csv --skip 1 fleet.csv fleet
UPDATE fleet SET
  "remote" = ("remote" = 'yes'),
  "update could help" = ("update could help" = 'yes'),
  "switchable graphics" = ("switchable graphics" = 'yes'),
  "OpenGL memory class" = nullif("OpenGL memory class", ''),
  "Vulkan memory class" = nullif("Vulkan memory class", '');
