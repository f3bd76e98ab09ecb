-- +goose Up
CREATE TABLE audit (what TEXT NOT NULL);
-- +goose StatementBegin
CREATE TRIGGER parents_audit AFTER INSERT ON parents
BEGIN
    INSERT INTO audit (what) VALUES ('parent ' || NEW.id);
    INSERT INTO audit (what) VALUES ('done');
END;
-- +goose StatementEnd

-- +goose Down
DROP TRIGGER parents_audit;
DROP TABLE audit;
