-- The rows of `quorvel-support summary --format jsonl` as a table, one JSON object per
-- machine, and two questions about the fleet. Run it where fleet.jsonl lies:
--   quorvel-support summary --format jsonl --latest reports/ >fleet.jsonl
--   sqlite3 fleet.db <fleet.sql
DROP TABLE IF EXISTS fleet;
CREATE TABLE fleet AS
  SELECT value AS machine
  FROM json_each('[' || rtrim(replace(CAST(readfile('fleet.jsonl') AS TEXT), char(10), ','), ',') || ']');

.mode list
.separator "  "

-- Supported machines by vendor: the OpenGL vendor that counts, else the first Vulkan one.
SELECT coalesce(json_extract(machine, '$.openGlSupportedVendor'),
                json_extract(machine, '$.vulkanSupportedVendors[0]')) AS vendor,
       count(*) AS machines
FROM fleet
WHERE json_extract(machine, '$.verdict') = 'supported'
GROUP BY vendor
ORDER BY machines DESC, vendor;

-- Machines a driver update would help.
SELECT json_extract(machine, '$.computer') AS computer, json_extract(machine, '$.file') AS file
FROM fleet
WHERE json_extract(machine, '$.updateCouldHelp')
ORDER BY computer, file;
